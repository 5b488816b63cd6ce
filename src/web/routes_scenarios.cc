// What-if scenarios: a new budget copied from another with other
// assumptions, run at once when the page asks.
#include <algorithm>
#include <string_view>
#include <vector>

#include "data/values/text.h"
#include "report/pivot.h"

#include "data/state/session.h"
#include "data/storage/database.h"
#include "service/scenario.h"
#include "web/jobs.h"
#include "web/routes.h"

namespace ppto::web {
namespace {

// The plan a request body describes, within the server's plausible raise.
// False with the reason in `error` when the body cannot describe one.
bool PlanOf(const Json& body, const ServeOptions& options, ScenarioPlan* plan, std::string* error) {
  plan->from = TextField(body, "from");
  plan->to = TextField(body, "to");
  plan->description = TextField(body, "description");
  plan->raise_min = options.raise_min;
  plan->raise_max = options.raise_max;
  if (auto f = body.find("force"); f != body.end() && f->is_boolean()) plan->force = f->get<bool>();
  if (auto r = body.find("raise"); r != body.end() && !r->is_null()) {
    if (!r->is_number()) {
      *error = "raise is a number (percent)";
      return false;
    }
    plan->raise = r->get<double>();
  }
  for (const char* list : {"positions", "validity"}) {
    auto it = body.find(list);
    if (it == body.end() || it->is_null()) continue;
    if (!it->is_array()) {
      *error = std::string(list) + " is a list of texts";
      return false;
    }
    for (const Json& item : *it) {
      const std::string text = item.is_string() ? item.get<std::string>() : "";
      bool ok;
      if (std::string_view(list) == "positions") {
        PositionChange p;
        ok = ParsePositionChange(text, &p, error);
        plan->positions.push_back(p);
      } else {
        ValidityChange v;
        ok = ParseValidityChange(text, &v, error);
        plan->validity.push_back(v);
      }
      if (!ok) return false;
    }
  }
  return true;
}

// What a page is told a copy waits for: the run of this server that holds
// the writer, or any other writer.
std::string WaitedFor(const JobManager& jobs) {
  for (const JobState& st : jobs.List()) {
    if (!st.done && st.kind != "scenario") return "the run of " + st.budget;
  }
  return "another writer of the database";
}


// Copies the budget as `plan` says, waiting for the database's writer as
// long as it takes (in rounds of the server's busy timeout, so that a stop
// is heard), then starts the run `then_run` asks for, if any.
TaskOutcome CreateInTurn(const WebHost& host, const ScenarioPlan& plan, const JobRequest& then_run,
                         TaskProgress& progress) {
  TaskOutcome out;
  // Waits in rounds, each of the server's busy timeout but never so short
  // that the rounds would spin, nor endless, so that a stop is heard.
  constexpr int kShortestRoundMs = 250;
  constexpr int kEndlessRoundMs = 1000;
  OpenOptions open;
  open.busy_timeout_ms = host.options.busy_timeout_ms < 0
                             ? kEndlessRoundMs
                             : std::max(host.options.busy_timeout_ms, kShortestRoundMs);
  open.on_wait = [](void* ctx) {
    auto* p = static_cast<TaskProgress*>(ctx);
    p->waiting(WaitedFor(*p->jobs));
  };
  open.on_wait_ctx = &progress;
  ScenarioResult result;
  for (;;) {
    std::unique_ptr<Database> db = OpenExistingDatabase(host.options.db, open, &out.error);
    if (!db) {
      out.refusal = Refusal::kFailed;
      return out;
    }
    Session s(std::move(db));
    out.refusal = CreateScenario(s, plan, &result, &out.error);
    if (out.refusal != Refusal::kBusy || progress.stop->load()) break;
    progress.waiting(WaitedFor(*progress.jobs));
  }
  if (out.refusal != Refusal::kNone) return out;
  Json j{{"budget", plan.to},
         {"from", plan.from},
         {"items", result.items},
         {"increments", result.increments},
         {"events", result.events},
         {"restrictions", result.restrictions},
         {"run", nullptr}};
  if (!then_run.budget.empty()) {
    bool conflict = false;
    const std::string id = progress.jobs->Start(then_run, &conflict);
    if (!id.empty()) j["run"] = id;
  }
  out.result = j.dump();
  return out;
}

}  // namespace

void CreateScenarioRoom(WebHost& host, const Request& req, Response& res) {
  Json body;
  if (!JsonBody(host, req, res, &body)) return;
  ScenarioPlan plan;
  std::string error;
  if (!PlanOf(body, host.options, &plan, &error)) {
    host.Refuse(res, Refusal::kBadInput, error);
    return;
  }
  auto run = body.find("run");
  JobRequest then_run;
  if (run != body.end() && run->is_boolean() && run->get<bool>()) {
    then_run.budget = plan.to;
    then_run.compare_with = plan.from;
    if (const auto who = host.SessionOf(req)) then_run.user = who->user;
  }
  // The copy is one writing transaction: where a run holds the database's
  // writer (SQLite, for the run's whole length) it waits its turn as a job,
  // which the page watches instead of being refused.
  bool conflict = false;
  const std::string id = host.jobs->StartTask(
      plan.to, "scenario",
      [&host, plan, then_run](TaskProgress& progress) {
        return CreateInTurn(host, plan, then_run, progress);
      },
      &conflict);
  if (conflict) {
    host.Refuse(res, Refusal::kConflict, "budget " + plan.to + " is being made or run");
    return;
  }
  // Answered at once when the copy is done; a copy that has to wait is
  // answered as soon as it knows what it waits for.
  std::optional<JobState> st;
  for (uint64_t version = 0;;) {
    st = host.jobs->WaitForChange(id, version, 1000);
    if (!st || st->done || !st->waiting.empty()) break;
    version = st->version;
  }
  if (!st) {
    host.Refuse(res, Refusal::kFailed, "the scenario's job was forgotten before it ended");
    return;
  }
  if (!st->done) {
    res.status = 202;
    res.set_content(JobJson(*st, 0).dump(), "application/json");
    return;
  }
  if (st->refusal != Refusal::kNone) {
    host.Refuse(res, st->refusal, st->error);
    return;
  }
  res.status = 201;
  res.set_content(st->result, "application/json");
}

// The source's general raise, for the scenario form to say what a new one
// replaces.
void BudgetRaises(WebHost& host, const Request& req, Response& res) {
  const std::string code = req.matches[1];
  host.WithSession(res, false, [&](Session& s) {
    BudgetInfo info;
    ApiAnswer refusal;
    if (!FindBudget(s, code, &info, &refusal)) return refusal;
    std::vector<GeneralRaise> raises;
    std::string error;
    if (const Refusal r = ReadGeneralRaises(s, code, &raises, &error); r != Refusal::kNone) {
      return RefusalAnswer(r, error);
    }
    Json list = Json::array();
    for (const GeneralRaise& g : raises) {
      list.push_back(Json{{"code", g.code},
                          {"factor", g.factor},
                          {"first", g.first.empty() ? Json(nullptr) : Json(g.first)},
                          {"last", g.last.empty() ? Json(nullptr) : Json(g.last)}});
    }
    ApiAnswer a;
    a.body = Json{{"budget", info.code}, {"raises", list}}.dump();
    return a;
  });
}

// Deletes a budget (a scenario that is no longer wanted). The body repeats
// the code, {"confirm": CODE}: a planner's click on the wrong row, or a
// replayed request for another budget, deletes nothing.
void DeleteScenarioRoom(WebHost& host, const Request& req, Response& res) {
  Json body;
  if (!JsonBody(host, req, res, &body)) return;
  const std::string code = req.matches[1];
  if (!SameCode(TextField(body, "confirm"), code)) {
    host.Refuse(res, Refusal::kBadInput, "a deletion repeats the budget's code in confirm");
    return;
  }
  for (const JobState& st : host.jobs->List()) {
    if (!st.done && SameCode(st.budget, code)) {
      host.Refuse(res, Refusal::kConflict, "budget " + code + " is running: stop the run first");
      return;
    }
  }
  DeletedBudget deleted;
  host.WithSession(res, true, [&](Session& s) {
    std::string error;
    const Refusal refused = DeleteScenario(s, code, &deleted, &error);
    if (refused != Refusal::kNone) return RefusalAnswer(refused, error);
    ApiAnswer a;
    a.body = Json{{"budget", code}, {"deleted", true}, {"rows", deleted.rows},
                  {"items", deleted.items}}.dump();
    return a;
  });
}

}  // namespace ppto::web
