/*
 * Checks how external programs are located, how translation settings are read from the
 * environment, and how both end up in one JSON capability report. The fixture unsets the variables
 * involved and points the search path and the resource folder into a temporary directory, so a
 * test starts with nothing to find and adds stub programs and variables step by step. Several
 * tests build on their own earlier steps: a file or variable from one step stays in place and has
 * to lose to, or win over, the next one.
 */
#include "ai_subtitles/runtime_capability.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "ai_subtitles/tool_finders.h"
#include "ai_subtitles/translation_settings.h"
#include "common/recording_app.h"
#include "common/temp_dir.h"
#include "common/env_guard.h"

namespace zoz::ai_subtitles {
namespace {

namespace fs = std::filesystem;

// SetUp unsets these names before a test. A setting the tested code reads but this list lacks
// would let the developer's own environment change the results.
constexpr const char* kSettingVariables[] = {"ZOZIVEDED_FFMPEG_BIN",
                                             "ZOZIVEDED_VIDEOCAPTIONER_BIN",
                                             "ZOZIVEDED_TRANSLATION_API_KEY",
                                             "ZOZIVEDED_TRANSLATION_API_BASE",
                                             "ZOZIVEDED_TRANSLATION_MODEL",
                                             "ZOZIVEDED_TRANSLATION_THREADS",
                                             "OPENAI_API_KEY",
                                             "OPENAI_BASE_URL"};

// Makes a stub program with its parent folders and returns the path, ready to compare with a
// search result. The temporary stream closes at the end of its statement, so the file is complete
// before the mode is changed.
fs::path tool(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  chmod(path.c_str(), 0755);
  return path;
}

class AiToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kSettingVariables) env.set(name, std::nullopt);
    // This folder is never created, so an ffmpeg installed on the machine cannot be found by
    // accident.
    env.set("PATH", (dir.path() / "empty-path").string());
    app.set_resource_dir(dir.path() / "resources-root");
  }

  // Declared first and so destroyed last: the folder outlives the two members that are given paths
  // inside it.
  testing::TempDir dir;
  testing::EnvGuard env;
  testing::RecordingApp app;
};

TEST_F(AiToolsTest, FfmpegSearchOrderRuntimeFoldersThenVariableThenSearchPath) {
  fs::path runtime = dir.path() / "resources-root";
  fs::path on_path = dir.path() / "bin";
  // The search has to get past a missing folder and the empty entry between the two colons to
  // reach the real one.
  env.set("PATH", "/nonexistent::" + on_path.string());

  EXPECT_FALSE(find_ai_tool(app, kFfmpegVariable, kFfmpegName));
  // Only the ".exe" form on the search path is still found.
  fs::path exe = tool(on_path / "ffmpeg.exe");
  EXPECT_EQ(find_ai_tool(app, kFfmpegVariable, kFfmpegName), exe);
  fs::path bare = tool(on_path / "ffmpeg");
  // Both forms now sit in the same folder, and the bare name is preferred to the suffixed one.
  EXPECT_EQ(find_ai_tool(app, kFfmpegVariable, kFfmpegName), bare);
  // The variable naming a folder is ignored; naming a file, it wins over PATH.
  env.set("ZOZIVEDED_FFMPEG_BIN", dir.path().string());
  EXPECT_EQ(find_ai_tool(app, kFfmpegVariable, kFfmpegName), bare);
  fs::path chosen = tool(dir.path() / "elsewhere" / "my-ffmpeg");
  env.set("ZOZIVEDED_FFMPEG_BIN", chosen.string());
  EXPECT_EQ(find_ai_tool(app, kFfmpegVariable, kFfmpegName), chosen);
  // A runtime folder wins over the variable; "resources/..." over "ai-runtime/...".
  fs::path second = tool(runtime / "ai-runtime" / "bin" / "ffmpeg");
  // The variable and the search path still name valid programs here, so this result shows
  // precedence and not just a lookup that works.
  EXPECT_EQ(find_ai_tool(app, kFfmpegVariable, kFfmpegName), second);
  fs::path first = tool(runtime / "resources" / "ai-runtime" / "bin" / "ffmpeg");
  EXPECT_EQ(find_ai_tool(app, kFfmpegVariable, kFfmpegName), first);
  // A runtime folder holding only ffmpeg.exe does not count there.
  fs::remove(first);
  fs::remove(second);
  tool(runtime / "ai-runtime" / "bin" / "ffmpeg.exe");
  // The search goes on past the suffixed file to the variable, which has been set since the
  // earlier step.
  EXPECT_EQ(find_ai_tool(app, kFfmpegVariable, kFfmpegName), chosen);
}

TEST_F(AiToolsTest, VideoCaptionerTriesBothNamesAndTheSuffixedFile) {
  fs::path on_path = dir.path() / "bin";
  env.set("PATH", on_path.string());
  EXPECT_FALSE(find_videocaptioner(app));
  fs::path plain = tool(on_path / "videocaptioner.exe");
  EXPECT_EQ(find_videocaptioner(app), plain);
  fs::path own = tool(on_path / "zoziveded-videocaptioner");
  // The suffixed file from the step before is still there, so the prefixed name wins over it
  // within one folder.
  EXPECT_EQ(find_videocaptioner(app), own);
}

TEST_F(AiToolsTest, ThreadCountTable) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t threads;
  };
  // The value is trimmed, read as a whole number with an optional plus sign, then held to 1 to 5:
  // "0" gives 1 and "9" gives 5. Text that does not parse gives the default 3 and is not clamped,
  // which is why "-1" gives 3 and not 1, and the number too large to hold gives 3 and not 5.
  const Case cases[] = {{std::nullopt, 3},
                        {"0", 1},
                        {" 4 ", 4},
                        {"+2", 2},
                        {"9", 5},
                        {"5", 5},
                        {"-1", 3},
                        {"2.5", 3},
                        {"two", 3},
                        {"   ", 3},
                        {"1 2", 3},
                        {"+", 3},
                        {"99999999999999999999999", 3}};
  for (const Case& c : cases) {
    env.set("ZOZIVEDED_TRANSLATION_THREADS", c.value);
    EXPECT_EQ(translation_thread_count(), c.threads) << c.value.value_or("<unset>");
  }
}

// Walks through two sources in order: first the OPENAI pair, which needs both key and base, then
// the program's own key, which takes over as soon as it is set and needs no base.
TEST_F(AiToolsTest, TranslationSettingsResolution) {
  EXPECT_FALSE(load_translation_settings());
  env.set("OPENAI_API_KEY", "sk-only");
  EXPECT_FALSE(load_translation_settings()) << "the OpenAI key alone is no configuration";
  env.set("OPENAI_BASE_URL", "https://llm.example/v1");
  auto openai = load_translation_settings();
  ASSERT_TRUE(openai);
  EXPECT_EQ(openai->api_key, "sk-only");
  EXPECT_EQ(openai->api_base, "https://llm.example/v1");
  EXPECT_EQ(openai->provider, "OpenAI 兼容接口");

  env.set("ZOZIVEDED_TRANSLATION_API_KEY", "  key-1  ");
  auto own = load_translation_settings();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->api_key, "key-1");
  EXPECT_EQ(own->api_base, kSiliconCloudApiBase) << "OPENAI_BASE_URL is not consulted";
  EXPECT_EQ(own->provider, "SiliconCloud");
  // The provider label follows the base address: the default base is reported as SiliconCloud,
  // another one as a compatible interface.
  env.set("ZOZIVEDED_TRANSLATION_API_BASE", "https://other.example/v1");
  EXPECT_EQ(load_translation_settings()->provider, "OpenAI 兼容接口");
  env.set("ZOZIVEDED_TRANSLATION_API_KEY", "   ");
  // The OPENAI pair is still set from the first steps, so a blank own key falls back to it.
  EXPECT_EQ(load_translation_settings()->api_key, "sk-only") << "blank counts as unset";
}

TEST_F(AiToolsTest, CapabilityTable) {
  fs::path bin = dir.path() / "tools";
  struct Case {
    const char* name;
    bool ffmpeg;
    bool videocaptioner;
    std::optional<std::string> key;
    std::optional<std::string> model;
    std::optional<std::string> threads;
    std::string json;
  };
  // The text is compared exactly, so field order and spacing count; adjacent raw strings join into
  // one. The model is reported even when no key is set, and the thread count is the clamped one,
  // so "8" shows as 5. The message depends on which program is missing, with a text of its own
  // when both are.
  const Case cases[] = {
      {"nothing", false, false, std::nullopt, std::nullopt, std::nullopt,
       R"({"available":false,"ffmpegAvailable":false,"videocaptionerAvailable":false,)"
       R"("llmConfigured":false,"llmProvider":"SiliconCloud","llmModel":"deepseek-ai/DeepSeek-V3",)"
       R"("llmThreadNum":3,"message":"缺少 FFmpeg 和 VideoCaptioner 命令行组件"})"},
      {"model without key", false, true, std::nullopt, "qwen-x", std::nullopt,
       R"({"available":false,"ffmpegAvailable":false,"videocaptionerAvailable":true,)"
       R"("llmConfigured":false,"llmProvider":"SiliconCloud","llmModel":"qwen-x",)"
       R"("llmThreadNum":3,"message":"缺少 FFmpeg，无法提取识别音频"})"},
      {"ffmpeg only", true, false, std::nullopt, std::nullopt, "2",
       R"({"available":false,"ffmpegAvailable":true,"videocaptionerAvailable":false,)"
       R"("llmConfigured":false,"llmProvider":"SiliconCloud","llmModel":"deepseek-ai/DeepSeek-V3",)"
       R"("llmThreadNum":2,"message":"缺少 VideoCaptioner，可安装后重试或通过 )"
       R"(ZOZIVEDED_VIDEOCAPTIONER_BIN 指定路径"})"},
      {"ready and configured", true, true, "secret-key", std::nullopt, "8",
       R"({"available":true,"ffmpegAvailable":true,"videocaptionerAvailable":true,)"
       R"("llmConfigured":true,"llmProvider":"SiliconCloud","llmModel":"deepseek-ai/DeepSeek-V3",)"
       R"("llmThreadNum":5,"message":"AI 字幕组件已就绪"})"},
  };
  for (const Case& c : cases) {
    // Each row sets or unsets all five variables, so nothing carries over from the row before. The
    // stubs are called "ff" and "vc", names that only the variables lead to.
    env.set("ZOZIVEDED_FFMPEG_BIN",
            c.ffmpeg ? std::optional<std::string>(tool(bin / "ff").string()) : std::nullopt);
    env.set(
        "ZOZIVEDED_VIDEOCAPTIONER_BIN",
        c.videocaptioner ? std::optional<std::string>(tool(bin / "vc").string()) : std::nullopt);
    env.set("ZOZIVEDED_TRANSLATION_API_KEY", c.key);
    env.set("ZOZIVEDED_TRANSLATION_MODEL", c.model);
    env.set("ZOZIVEDED_TRANSLATION_THREADS", c.threads);
    auto text = serialize_ai_runtime_capability(probe_ai_runtime(app));
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(*text, c.json) << c.name;
    EXPECT_EQ(text->find("secret-key"), std::string::npos) << "the key is never reported";
  }
}

}  // namespace
}  // namespace zoz::ai_subtitles
