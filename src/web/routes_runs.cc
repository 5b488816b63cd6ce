// Runs started from the page: starting one, the list, one run's state, and
// its progress as a stream of server-sent events.
#include <algorithm>
#include <charconv>
#include <chrono>

#include "data/storage/codes.h"
#include "report/pivot.h"
#include "web/jobs.h"
#include "web/routes.h"

namespace ppto::web {

Json JobJson(const JobState& st, std::size_t from_line) {
  Json j;
  j["id"] = st.id;
  j["budget"] = st.budget;
  j["kind"] = st.kind;
  j["target"] = st.target;
  j["state"] = st.state;
  j["done"] = st.done;
  j["progress"] = Json{{"employee", st.employee},
                       {"share", st.share},
                       {"item", st.item},
                       {"elapsed", st.elapsed}};
  j["error"] = st.error.empty() ? Json(nullptr) : Json(st.error);
  j["rows"] = st.rows < 0 ? Json(nullptr) : Json(st.rows);
  j["warnings"] = st.warnings;
  j["stopping"] = st.stopping;
  j["waiting"] = st.waiting.empty() ? Json(nullptr) : Json(st.waiting);
  if (!st.result.empty()) j["result"] = Json::parse(st.result, nullptr, false);
  j["log_from"] = std::max(from_line, st.log_first);
  j["log"] = Json::array();
  for (std::size_t i = std::max(from_line, st.log_first); i < st.log_end(); ++i) {
    j["log"].push_back(st.log[i - st.log_first]);
  }
  return j;
}

namespace {

// One open progress stream: what it has sent, and when it ends. It holds a
// worker while it is open, so it counts itself among the streams open.
class ProgressStream {
 public:
  ProgressStream(WebHost& host, std::string id)
      : host_(host),
        id_(std::move(id)),
        ends_(std::chrono::steady_clock::now() + host.options.stream_lifetime) {}
  ~ProgressStream() { --host_.streams; }
  ProgressStream(const ProgressStream&) = delete;
  ProgressStream& operator=(const ProgressStream&) = delete;

  // The next piece of the stream: an event per change, a comment now and
  // then to keep the connection open, the end when the run ends or the
  // stream has lasted its time.
  bool Next(httplib::DataSink& sink) {
    // Waits a second at a time, so that a server that stops does not wait
    // for its streams.
    const std::optional<JobState> st =
        first_ ? host_.jobs->Get(id_) : host_.jobs->WaitForChange(id_, version_, 1000, lines_);
    const bool first = first_;
    first_ = false;
    if (!st || host_.stopping || std::chrono::steady_clock::now() >= ends_) {
      sink.done();
      return true;
    }
    if (st->version == version_ && !st->done) {
      if (++idle_ < 15) return true;
      idle_ = 0;
      const std::string ping = ": waiting\n\n";
      return sink.write(ping.data(), ping.size());
    }
    idle_ = 0;
    const std::string event = std::string("event: ") + (st->done ? "end" : "progress") +
                              "\ndata: " + JobJson(*st, lines_).dump() +
                              (first ? "\nretry: 1000" : "") + "\n\n";
    version_ = st->version;
    lines_ = st->log_end();
    if (!sink.write(event.data(), event.size())) return false;
    if (st->done) sink.done();
    return true;
  }

 private:
  WebHost& host_;
  const std::string id_;
  const std::chrono::steady_clock::time_point ends_;
  uint64_t version_ = 0;
  std::size_t lines_ = 0;
  bool first_ = true;
  int idle_ = 0;  // seconds without a change
};

}  // namespace

bool StartRun(WebHost& host, const JobRequest& request, Response& res, std::string* id) {
  bool known = false;
  host.WithSession(res, false, [&](Session& s) {
    BudgetInfo info;
    ApiAnswer refusal;
    known = FindBudget(s, request.budget, &info, &refusal);
    return known ? ApiAnswer{} : refusal;
  });
  if (!known) return false;
  bool conflict = false;
  *id = host.jobs->Start(request, &conflict);
  if (conflict) {
    host.Refuse(res, Refusal::kConflict, "budget " + request.budget + " is already running");
    return false;
  }
  return true;
}

void StartRunRoom(WebHost& host, const Request& req, Response& res) {
  Json body;
  if (!JsonBody(host, req, res, &body)) return;
  JobRequest request;
  if (const auto who = host.SessionOf(req)) request.user = who->user;
  request.budget = TextField(body, "budget");
  request.employee = TextField(body, "employee");
  request.office = TextField(body, "office");
  if (request.budget.empty() || (!request.employee.empty() && !request.office.empty())) {
    host.Refuse(res, Refusal::kBadInput,
                "a run names a budget, and at most one employee or one office");
    return;
  }
  for (const auto& [code, kind] : {std::pair{&request.budget, kBudgetCode},
                                   std::pair{&request.employee, kEmployeeCode},
                                   std::pair{&request.office, kOfficeCode}}) {
    const std::string problem = CodeProblem(*code, kind);
    if (!problem.empty()) {
      host.Refuse(res, Refusal::kBadInput, problem);
      return;
    }
  }
  std::string id;
  if (!StartRun(host, request, res, &id)) return;
  res.status = 202;
  // A job that ended at once may already be forgotten when many follow it.
  const std::optional<JobState> st = host.jobs->Get(id);
  JobState started;
  started.id = id;
  started.budget = request.budget;
  res.set_content(JobJson(st ? *st : started, 0).dump(), "application/json");
}

void ListRuns(WebHost& host, const Request&, Response& res) {
  Json list = Json::array();
  for (const JobState& st : host.jobs->List()) {
    Json j = JobJson(st, st.log_end());
    j.erase("log");
    list.push_back(std::move(j));
  }
  res.set_content(Json{{"runs", list}}.dump(), "application/json");
}

void RunStatus(WebHost& host, const Request& req, Response& res) {
  // The page polls with `from`, the count of log lines it already shows.
  std::size_t from = 0;
  const std::string from_text = req.get_param_value("from");
  std::from_chars(from_text.data(), from_text.data() + from_text.size(), from);
  const std::optional<JobState> st = host.jobs->Get(req.matches[1], from);
  if (!st) {
    host.Refuse(res, Refusal::kNotFound, "no run has that id");
    return;
  }
  res.set_content(JobJson(*st, std::min(from, st->log_end())).dump(), "application/json");
}

// Progress and log lines as server-sent events: one "progress" event per
// change (with the log lines new since the last), then "end". A page that
// closes stops only its own stream; the run goes on. A stream holds a worker
// while it is open: only a few are open at once (more get 503 and poll GET
// /api/runs/{id} instead), and each ends after a while, to be opened again
// by its event source.
void RunEvents(WebHost& host, const Request& req, Response& res) {
  const std::string id = req.matches[1];
  if (!host.jobs->Get(id)) {
    host.Refuse(res, Refusal::kNotFound, "no run has that id");
    return;
  }
  if (++host.streams > host.options.max_streams) {
    --host.streams;
    res.set_header("Retry-After", "1");
    SendError(res, 503, "too many progress streams are open: poll /api/runs/" + id);
    return;
  }
  auto stream = std::make_shared<ProgressStream>(host, id);
  res.set_header("Cache-Control", "no-store");
  // A reverse proxy (nginx) passes each event on as it comes.
  res.set_header("X-Accel-Buffering", "no");
  res.set_chunked_content_provider("text/event-stream", [stream](size_t, httplib::DataSink& sink) {
    return stream->Next(sink);
  });
}

// Stops a run: it ends at its next step and is rolled back, so the budget
// keeps the rows it had. The answer is the job as it is then ("stopping"
// set); its end comes as for any run.
void StopRunRoom(WebHost& host, const Request& req, Response& res) {
  const std::string id = req.matches[1];
  switch (host.jobs->Stop(id)) {
    case JobManager::StopAnswer::kUnknown:
      host.Refuse(res, Refusal::kNotFound, "no run has that id");
      return;
    case JobManager::StopAnswer::kEnded:
      host.Refuse(res, Refusal::kConflict, "the run has already ended");
      return;
    case JobManager::StopAnswer::kElsewhere:
      host.Refuse(res, Refusal::kConflict,
                  "the run is going on in another server of the workspace: stop it there");
      return;
    case JobManager::StopAnswer::kAsked:
      break;
  }
  const std::optional<JobState> st = host.jobs->Get(id);
  res.status = 202;
  res.set_content(st ? JobJson(*st, st->log_end()).dump() : Json{{"id", id}}.dump(),
                  "application/json");
}

}  // namespace ppto::web
