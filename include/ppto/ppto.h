/* The payroll-budget engine's exported interface.
 *
 * A host program opens a session on a database, makes it the calling thread's
 * current session, fills its globals and buffers (or lets
 * ppto_session_load_budget fill them from the budget tables) and calls the
 * three procedures. Every function works on the calling thread's current
 * session; none of them lets an exception escape. Texts are UTF-8 at this
 * interface.
 */
#ifndef PPTO_PPTO_H_
#define PPTO_PPTO_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PPTO_EXPORT __attribute__((visibility("default")))
#else
#define PPTO_EXPORT
#endif

/* The budget run named by the current session's globals, as one transaction.
 * Does nothing without a current session. */
PPTO_EXPORT void KRIVA(void);

/* Stores GLO:W_VLR_LIQ and GLO:W_HRS_LIQ of the concept in GLO:TAB_C for the
 * employee in the EMP buffer, over the periods of the window, under budget
 * `budget`. */
PPTO_EXPORT void O_GRABAPTOM(const char* budget);

/* The value (hours == 0) or hours base already stored for the employee in the
 * EMP buffer for the members of concept grouping `grouping`. */
PPTO_EXPORT double O_BASEPTOM(const char* grouping, unsigned char hours);

typedef struct ppto_session ppto_session;

/* Opens a session on database `db` (an SQLite file path or a PostgreSQL
 * URI). Returns NULL and writes a one-line reason into `error` (when not
 * NULL) on failure, never holding the URI's password. The session answers
 * questions with OK and carries on at stop messages. */
PPTO_EXPORT ppto_session* ppto_session_open(const char* db, char* error, size_t error_size);
PPTO_EXPORT void ppto_session_close(ppto_session* s);

/* Makes `s` the calling thread's current session (NULL: none). */
PPTO_EXPORT void ppto_session_make_current(ppto_session* s);

/* Fills the current session's globals, the PTO and VSY buffers and the item
 * list from budget `code` as the command-line host does for a complete run.
 * Returns 0 on success, -1 when the budget does not exist. */
PPTO_EXPORT int ppto_session_load_budget(ppto_session* s, const char* code);

/* Sets or reads a global by its name ("GLO:TIPPRC", "SYF:PROCESO_WEB", ...)
 * or a buffer column ("EMP.EMPLEADO"). Dates as 'YYYY-MM-DD'. Return 0 on
 * success, -1 for an unknown name or a value that does not fit. */
PPTO_EXPORT int ppto_set(ppto_session* s, const char* name, const char* value);
PPTO_EXPORT int ppto_get(ppto_session* s, const char* name, char* out, size_t out_size);

#ifdef __cplusplus
}
#endif

#endif /* PPTO_PPTO_H_ */
