// The bridge from a starting point to a budget: its steps, the waterfall's
// bars and the headcount walk, and behind each step the employees and
// positions whose figures it changes, a page at a time. The bridge is split
// by employee (an office's positions under the office's code), so that one
// set of counterfactual runs gives both the steps and who is behind them.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "report/number_format.h"
#include "service/bridge.h"
#include "web/routes.h"

namespace ppto::web {
namespace {

constexpr std::size_t kPage = 100;

// The request's budget and starting point: from=A, or actual=1 (also when
// neither is given).
bool RequestOf(const Params& q, BridgeRequest* r, std::string* error) {
  const auto at = [&](const char* name) {
    const auto it = q.find(name);
    return it == q.end() ? std::string() : it->second;
  };
  r->budget = at("budget");
  r->from = at("from");
  r->by = Dimension::kEmployee;
  if (r->budget.empty()) {
    *error = "name the budget: budget=CODE";
    return false;
  }
  if (!r->from.empty() && at("actual") == "1") {
    *error = "from and actual name two starting points: give one";
    return false;
  }
  return true;
}

// The step called `name`, or null.
const BridgeStep* StepNamed(const Bridge& b, const std::string& name) {
  for (const BridgeStep& step : b.steps) {
    if (BridgeStepName(step.kind) == name) return &step;
  }
  return nullptr;
}

// The employees and positions a step changes (amounts that show as 0
// left out), the largest change first, from `offset` on, with how many
// there are and what they add up to.
Json StepPeople(const Bridge& b, const BridgeStep& step, std::size_t offset) {
  std::vector<std::size_t> who;
  double total = 0;
  for (std::size_t i = 0; i < b.keys.size(); ++i) {
    if (ShownValue(step.amounts[i]) == 0) continue;
    who.push_back(i);
    total += step.amounts[i];
  }
  std::stable_sort(who.begin(), who.end(), [&](std::size_t x, std::size_t y) {
    return std::fabs(step.amounts[x]) > std::fabs(step.amounts[y]);
  });
  Json rows = Json::array();
  for (std::size_t n = offset; n < who.size() && n < offset + kPage; ++n) {
    rows.push_back({{"code", b.keys[who[n]]}, {"amount", ShownValue(step.amounts[who[n]])}});
  }
  return Json{{"step", std::string(BridgeStepName(step.kind))},
              {"title", std::string(BridgeStepTitle(step.kind))},
              {"count", who.size()},
              {"total", ShownValue(total)},
              {"offset", offset},
              {"rows", std::move(rows)}};
}

Json BridgeJson(const Bridge& b) {
  Json bars = Json::array();
  for (const WaterfallBar& bar : WaterfallOf(b)) {
    bars.push_back({{"step", bar.name},
                    {"title", bar.title},
                    {"from", ShownValue(bar.from)},
                    {"to", ShownValue(bar.to)},
                    {"total", bar.total}});
  }
  Json steps = Json::array();
  for (const BridgeStep& step : b.steps) steps.push_back(StepPeople(b, step, 0));
  return Json{{"budget", b.budget},     {"start", b.start_name}, {"actual", b.actual},
              {"header", b.header},     {"notes", b.notes},      {"runs", b.runs},
              {"start_total", ShownValue(b.start_total)},
              {"end_total", ShownValue(b.end_total)},
              {"bars", std::move(bars)}, {"steps", std::move(steps)},
              {"headcount_start", HeadcountStartJson(b.headcount_start)},
              {"headcount", HeadcountWalkJson(b.walk)}};
}

ApiAnswer Answer(const Json& j) {
  ApiAnswer a;
  a.body = j.dump();
  return a;
}

// Builds the bridge the request names and answers with `answer` of it.
template <class Make>
void WithBridge(WebHost& host, const Request& req, Response& res, Make answer) {
  const Params q = QueryOf(req);
  BridgeRequest request;
  std::string error;
  if (!RequestOf(q, &request, &error)) {
    host.Refuse(res, Refusal::kBadInput, error);
    return;
  }
  // The counterfactual runs write inside a transaction that is rolled back.
  host.WithSession(res, true, [&](Session& s) {
    Bridge b;
    if (const Refusal why = BuildBridge(s, request, &b, &error); why != Refusal::kNone) {
      return RefusalAnswer(why, error);
    }
    return answer(b, q);
  });
}

}  // namespace

void BridgeRoom(WebHost& host, const Request& req, Response& res) {
  WithBridge(host, req, res, [](const Bridge& b, const Params&) { return Answer(BridgeJson(b)); });
}

void BridgeStepRoom(WebHost& host, const Request& req, Response& res) {
  const std::string name = req.matches[1];
  WithBridge(host, req, res, [&](const Bridge& b, const Params& q) {
    const BridgeStep* step = StepNamed(b, name);
    if (step == nullptr) return RefusalAnswer(Refusal::kNotFound, "no step '" + name + "'");
    std::size_t offset = 0;
    if (const auto it = q.find("offset"); it != q.end()) {
      offset = static_cast<std::size_t>(std::max(0L, std::strtol(it->second.c_str(), nullptr, 10)));
    }
    return Answer(StepPeople(b, *step, offset));
  });
}

}  // namespace ppto::web
