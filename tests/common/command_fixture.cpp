/*
 * Builds a whole launch of the application for a test and takes it down in an order that lets its
 * work finish. The constructor redirects APPDATA, settles the runtime and then creates a `Launch`,
 * whose dispatcher serves all calls. `restart` replaces that launch over the same folders, so
 * references obtained earlier from `state()`, `app()`, `dispatcher()` or `env()` are no longer
 * valid.
 */
#include "common/command_fixture.h"

#include <cstdlib>

#include "app/command_table.h"
#include "support/app_data_dir.h"

namespace zoz::testing {

struct CommandFixture::Launch {
  explicit Launch(support::TaskRuntime& runtime) : env{state.area_states(), &app, &runtime} {}

  // Declaration order matters: `env` is built from `state` and `app`, and `dispatcher` from `env`.
  app::RuntimeState state;
  RecordingApp app;
  command::CommandEnv env;
  command::CommandDispatcher dispatcher{app::command_table(), env};
};

CommandFixture::CommandFixture(Options options) : options_(std::move(options)) {
  // Copied before the override. An unset variable leaves the optional empty, which tells the
  // destructor to remove APPDATA instead of restoring it.
  if (const char* appdata = std::getenv("APPDATA")) previous_appdata_ = appdata;
  // The folder cell stays empty, so app_data_dir() follows $APPDATA.
  ::setenv("APPDATA", roaming().c_str(), 1);
  if (!options_.shared_runtime) own_runtime_ = std::make_unique<support::TaskRuntime>(16, 16);
  launch_ = std::make_unique<Launch>(runtime());
}

CommandFixture::~CommandFixture() {
  // Null when the shared runtime is in use, and then nothing is drained here.
  own_runtime_.reset();
  launch_.reset();
  if (previous_appdata_) {
    ::setenv("APPDATA", previous_appdata_->c_str(), 1);
  } else {
    ::unsetenv("APPDATA");
  }
}

std::filesystem::path CommandFixture::data() const {
  return roaming() / support::kApplicationIdentifier;
}

Answer CommandFixture::call(std::string name, std::string_view payload,
                            std::optional<std::string> window) {
  return testing::call(launch_->dispatcher, std::move(name), payload,
                       window ? std::move(*window) : options_.window);
}

support::Json CommandFixture::ok(std::string name, std::string_view payload,
                                 std::optional<std::string> window) {
  // `name` is moved into the call, so the failure message needs its own copy.
  std::string what = name;
  Answer answer = call(std::move(name), payload, std::move(window));
  if (answer.kind != Answer::Kind::resolved) {
    ADD_FAILURE() << what << " was not resolved: " << answer.text;
    // `ADD_FAILURE` does not stop the test, so the caller goes on with a null value.
    return nullptr;
  }
  return answer.json();
}

support::Json CommandFixture::error(std::string name, std::string_view payload,
                                    std::optional<std::string> window) {
  std::string what = name;
  Answer answer = call(std::move(name), payload, std::move(window));
  if (answer.kind != Answer::Kind::rejected) {
    ADD_FAILURE() << what << " was not rejected: " << answer.text;
    return nullptr;
  }
  return answer.json();
}

std::string CommandFixture::code_of(const Answer& answer) {
  EXPECT_EQ(answer.kind, Answer::Kind::rejected) << answer.text;
  auto json = answer.json();
  if (json.is_object()) return json["code"].get<std::string>();
  return answer.text;
}

void CommandFixture::restart() {
  // The old runtime drains before the old launch goes.
  if (own_runtime_) own_runtime_ = std::make_unique<support::TaskRuntime>(16, 16);
  // The new launch is complete before the assignment destroys the old one, so both exist for a
  // moment.
  launch_ = std::make_unique<Launch>(runtime());
}

app::RuntimeState& CommandFixture::state() {
  return launch_->state;
}

RecordingApp& CommandFixture::app() {
  return launch_->app;
}

command::CommandDispatcher& CommandFixture::dispatcher() {
  return launch_->dispatcher;
}

const command::CommandEnv& CommandFixture::env() {
  return launch_->env;
}

support::TaskRuntime& CommandFixture::runtime() {
  return own_runtime_ ? *own_runtime_ : support::TaskRuntime::shared();
}

}  // namespace zoz::testing
