// What-if scenarios: a new budget copied from another with other
// assumptions, run at once when the page asks.
#include <string_view>
#include <vector>

#include "data/values/text.h"
#include "report/pivot.h"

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
  ScenarioResult result;
  // Stays a failure when the database cannot be opened (the session's 500
  // has been sent then).
  Refusal refused = Refusal::kFailed;
  host.WithSession(res, true, [&](Session& s) {
    refused = CreateScenario(s, plan, &result, &error);
    return refused == Refusal::kNone ? ApiAnswer{} : RefusalAnswer(refused, error);
  });
  if (refused != Refusal::kNone) return;
  Json j{{"budget", plan.to},
         {"from", plan.from},
         {"items", result.items},
         {"increments", result.increments},
         {"events", result.events},
         {"restrictions", result.restrictions},
         {"run", nullptr}};
  auto run = body.find("run");
  if (run != body.end() && run->is_boolean() && run->get<bool>()) {
    JobRequest request;
    request.budget = plan.to;
    request.compare_with = plan.from;
    if (const auto who = host.SessionOf(req)) request.user = who->user;
    std::string id;
    if (!StartRun(host, request, res, &id)) return;
    j["run"] = id;
  }
  res.status = 201;
  res.set_content(j.dump(), "application/json");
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
