// What every service double keeps besides its own service's state, by
// composition: the requests it recorded, the handlers and scripted answers
// of its routes, where stalled and delayed answers wait, and the journal of
// secrets a test checks never reach the output.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zoz::doubles {

// The parts of a request every double records; each double's
// RecordedRequest adds what its service decodes.
struct RequestRecord {
  std::string method;
  std::string route;                                         // the path: service prefix and path
  std::string query;                                         // raw, without "?"
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  std::chrono::steady_clock::time_point arrived;
  std::int64_t arrived_ms = 0;  // since the double started

  std::string header(const std::string& name) const;  // first, any case; "" when absent
  bool has_header(const std::string& name) const;
};

// A recorded request with its query parameters (and whatever else the
// double decodes into them), by name.
struct DecodedRequest : RequestRecord {
  std::multimap<std::string, std::string> params;

  bool has_param(const std::string& name) const;
  std::string param(const std::string& name) const;  // "" when absent
};

// The routes of a double program's control API begin with this; they are
// not part of the service and are not recorded.
inline constexpr const char* kControlPrefix = "/__control/";
bool is_control_route(const std::string& route);

// Every secret a double issued or received, and every value a test gave
// it, once each. When the environment variable `variable` names a file,
// each one is also appended to it as it appears.
class SecretJournal {
 public:
  explicit SecretJournal(const char* variable) : variable_(variable) {}

  void remember(const std::string& secret);  // "" is no secret
  std::vector<std::string> list() const;

 private:
  const char* variable_;
  mutable std::mutex mutex_;
  std::vector<std::string> secrets_;
};

// Where stalled answers and delays wait: a stall until `release` or
// `stop`, a delay until it has passed or `stop`.
class AnswerWaits {
 public:
  // Waits until released; false when the double is stopping.
  bool wait_for_release();
  // Sleeps, cut short when the double stops; false then.
  bool pause(std::chrono::milliseconds duration);
  // Lets every stalled answer go on, and later stalls too.
  void release();
  // Stalls stall again (a reset).
  void hold();
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = false;
  bool stopping_ = false;
};

// The recorded requests, the handlers of routes ("GET /3/configuration")
// and the scripted answers of routes of one double. `Scripted` is the
// double's scripted answer: any type with an `int times`, the number of
// requests it answers.
template <class Request, class Answer, class Scripted>
class DoubleScript {
 public:
  using Handler = std::function<Answer(const Request&)>;

  // What a request meets: a scripted answer of its route, if one is due,
  // and the handler of its method and route, if there is one.
  struct Dispatch {
    std::optional<Scripted> scripted;
    Handler handler;
  };

  // Records the request (unless it is a control request) and takes the
  // first scripted answer of its route that `accepts` it.
  template <class Accepts>
  Dispatch dispatch(const Request& request, Accepts accepts) {
    Dispatch out;
    std::lock_guard lock(mutex_);
    if (!is_control_route(request.route)) requests_.push_back(request);
    auto handler = handlers_.find(request.method + " " + request.route);
    if (handler != handlers_.end()) out.handler = handler->second;
    auto queue = scripted_.find(request.route);
    if (queue == scripted_.end()) return out;
    for (auto it = queue->second.begin(); it != queue->second.end(); ++it) {
      if (!accepts(*it)) continue;
      out.scripted = *it;
      if (--it->times <= 0) queue->second.erase(it);
      break;
    }
    return out;
  }
  Dispatch dispatch(const Request& request) {
    return dispatch(request, [](const Scripted&) { return true; });
  }

  // Appends to the scripted answers of a route.
  void push(const std::string& route, Scripted scripted) {
    std::lock_guard lock(mutex_);
    scripted_[route].push_back(std::move(scripted));
  }
  // Adds or replaces the handler of `method` + `route`.
  void route(const std::string& method, const std::string& route, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[method + " " + route] = std::move(handler);
  }

  // Forgets the recorded requests and the scripted answers.
  void forget() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    scripted_.clear();
  }
  // Forgets every handler but those of the control API.
  void forget_service_handlers() {
    std::lock_guard lock(mutex_);
    for (auto it = handlers_.begin(); it != handlers_.end();) {
      it = it->first.find(std::string(" ") + kControlPrefix) != std::string::npos
               ? std::next(it)
               : handlers_.erase(it);
    }
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<Request> requests_to(const std::string& route) const {
    std::lock_guard lock(mutex_);
    std::vector<Request> out;
    std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(out),
                 [&route](const Request& request) { return request.route == route; });
    return out;
  }
  std::size_t count(const std::string& route) const { return requests_to(route).size(); }
  // The routes of every request, in arrival order.
  std::vector<std::string> routes() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Request& request : requests_) out.push_back(request.route);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, std::deque<Scripted>> scripted_;
};

// The parts above as one double keeps them, with the calls that steer and
// inspect them, which every double that has them offers its tests alike.
// The double derives from it (passing the variable of its secret journal)
// and hands `parts()` to its own state, which answers the requests.
template <class Request, class Answer, class Scripted>
class ScriptedDouble {
 public:
  struct Parts {
    explicit Parts(const char* secrets_variable) : journal(secrets_variable) {}

    DoubleScript<Request, Answer, Scripted> script;
    SecretJournal journal;
    AnswerWaits waits;
  };

  // --- scripting ---
  // Appends to the scripted answers of a route.
  void push_answer(const std::string& route, Scripted answer) {
    parts_.script.push(route, std::move(answer));
  }
  // Adds or replaces the handler of `method` + `route` (the program's
  // control API uses it).
  void route(const std::string& method, const std::string& route,
             std::function<Answer(const Request&)> handler) {
    parts_.script.route(method, route, std::move(handler));
  }
  // Lets every stalled answer go on, and later stalls too (until a reset).
  void release_stalls() { parts_.waits.release(); }
  // Registers a value the client must never print.
  void remember_secret(const std::string& secret) { parts_.journal.remember(secret); }

  // --- inspection ---
  std::vector<Request> requests() const { return parts_.script.requests(); }
  std::vector<Request> requests_to(const std::string& route) const {
    return parts_.script.requests_to(route);
  }
  std::size_t count(const std::string& route) const { return parts_.script.count(route); }
  // The double's own credentials, every credential it received and every
  // remembered secret, each once.
  std::vector<std::string> secrets() const { return parts_.journal.list(); }

 protected:
  explicit ScriptedDouble(const char* secrets_variable) : parts_(secrets_variable) {}
  ~ScriptedDouble() = default;

  Parts& parts() { return parts_; }

 private:
  Parts parts_;
};

}  // namespace zoz::doubles
