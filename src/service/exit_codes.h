// The exit statuses of `ppto`, shared by every subcommand (and by the report
// commands, which live outside the host).
#pragma once

namespace ppto {

inline constexpr int kExitOk = 0;
// Bad arguments, or a database that cannot be used (also a run that could
// not take its transaction, or failed and was rolled back).
inline constexpr int kExitUsage = 2;
// The run ended early: the user declined, or the window holds no period.
inline constexpr int kExitEndedEarly = 3;
// The user ended the application at a stop message; the run was rolled back.
inline constexpr int kExitAborted = 4;
// `ppto check --strict` found warnings.
inline constexpr int kExitWarnings = 5;

}  // namespace ppto
