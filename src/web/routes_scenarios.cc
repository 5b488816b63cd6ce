// What-if scenarios: a new budget copied from another with other
// assumptions, run at once when the page asks.
#include <string_view>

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

}  // namespace ppto::web
