// Delete, copy, move and star against the cloud double: the exact forms,
// the write pacing, the failures and the listings each change drops.
#include <chrono>
#include <functional>
#include <thread>

#include "cloudqel/cloud_file_changes.h"
#include "cloudqel/cloud_files.h"
#include "cloudqel/cloud_search.h"
#include "drive_fixture.h"

namespace zoz::cloudqel {
namespace {

using namespace std::chrono_literals;
using zoz::testing::kUpdate;
using Ids = std::vector<std::string>;

// These routes are only compared against the double's request log, to count what arrived and to
// read its form.
constexpr const char* kDelete = "/open-api/open/ufile/delete";
constexpr const char* kCopy = "/open-api/open/ufile/copy";
constexpr const char* kMove = "/open-api/open/ufile/move";

// Trimming also removes the ideographic space U+3000, and an id that is blank after it disappears.
// Duplicates stay, so the five inputs give "a1,b2,b2".
TEST(FileIdListTest, JoinsTrimmedIdsAndCollectsParents) {
  EXPECT_EQ(join_cloud_file_ids({" a1 ", "", "\u3000", "b2", "b2"}), "a1,b2,b2");
  EXPECT_EQ(join_cloud_file_ids({}), "");
  // Parents are treated differently from ids: the root id "0" is left out even when padded, and "
  // 9 " and "9" become one. The result is in text order, which puts "10" before "9".
  EXPECT_EQ(collect_parent_ids(Ids{"0", " 9 ", "9", "", "10", "\t0 "}), (Ids{"10", "9"}));
  EXPECT_EQ(collect_parent_ids(std::nullopt), Ids{});
}

class FileChangeTest : public testing::DriveTest {
 public:
  // The base constructor has already built the drive and signed the state in, so the folders can
  // be added here. Each folder gets one file, which lets a test choose a source and a target with
  // different parents.
  FileChangeTest() {
    a = drive.add_folder("0", "A");
    b = drive.add_folder("0", "B");
    c = drive.add_folder("0", "C");
    in_a = drive.add_file(a, "a.mkv");
    in_b = drive.add_file(b, "b.mkv");
    in_c = drive.add_file(c, "c.mkv");
  }

  // Cached listings of the root, A, B and C, hidden ones of the root and
  // A, and one cached search.
  void seed_caches() {
    // B and C get no hidden listing, so what a test expects of those two concerns their plain keys
    // only.
    for (const std::string& key : Ids{"root", a, b, c, "hidden:root", "hidden:" + a}) {
      store_cached_listing(*state, key, {});
    }
    CloudSearchCacheKey search;
    search.query = "x";
    store_cached_search(*state, search, {});
  }

  // Ids handed out by the drive double. Each in_ file starts inside the folder of the same letter,
  // and tests may move or delete it.
  std::string a, b, c, in_a, in_b, in_c;
};

// The steps build on one drive: A loses its file, then receives a copy from C, and C's own file
// moves on to B. Reordering them changes the later expectations.
TEST_F(FileChangeTest, SendsOneFormWithTheJoinedIds) {
  ASSERT_TRUE(delete_cloud_files(*state, {" " + in_a + " ", "", in_b, in_b}, std::nullopt));
  auto sent = fixture.cloud.requests_to(kDelete);
  ASSERT_EQ(sent.size(), 1u);
  // The joining comma arrives percent-encoded as %2C, the repeated id is sent twice, and a missing
  // parent is written as 0.
  EXPECT_EQ(sent[0].body, "file_ids=" + in_a + "%2C" + in_b + "%2C" + in_b + "&parent_id=0");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // rfind with start position 0 tests for a prefix; the token itself is left open.
  EXPECT_EQ(sent[0].header("Authorization").rfind("Bearer ", 0), 0u);
  EXPECT_FALSE(drive.node(in_a));

  // The target id is trimmed before it is sent. The source parent in the last argument does not
  // appear in the form, as it serves the cached listings.
  ASSERT_TRUE(copy_cloud_files(*state, {in_c}, " " + a + " ", Ids{c}));
  EXPECT_EQ(fixture.cloud.requests_to(kCopy)[0].body,
            "pid=" + a + "&file_id=" + in_c + "&no_dupli=0");
  // A's own file was deleted above, so the one child is the copy.
  EXPECT_EQ(drive.children(a).size(), 1u);

  ASSERT_TRUE(move_cloud_files(*state, {in_c}, b, std::nullopt));
  EXPECT_EQ(fixture.cloud.requests_to(kMove)[0].body, "file_ids=" + in_c + "&to_cid=" + b);
  EXPECT_EQ(drive.node(in_c)->parent_id, b);

  // The list form and the single-file form use the same route. Off comes first and on second, so
  // the star found at the end must come from the single-file call.
  ASSERT_TRUE(set_cloud_star(*state, {in_c}, std::nullopt, false));
  ASSERT_TRUE(set_cloud_file_star(*state, " " + in_c + " ", true));
  auto stars = fixture.cloud.requests_to(kUpdate);
  ASSERT_EQ(stars.size(), 2u);
  EXPECT_EQ(stars[0].body, "file_id=" + in_c + "&star=0");
  EXPECT_EQ(stars[1].body, "file_id=" + in_c + "&star=1");
  EXPECT_TRUE(drive.node(in_c)->starred);

  // Ids cannot add or change a field.
  (void)delete_cloud_files(*state, {"1&parent_id=9", "2=3"}, "a]b");
  // The delete route already holds the first request of this test, hence back(). Inside an id "&"
  // becomes %26 and "=" becomes %3D, so "1&parent_id=9" remains part of file_ids.
  EXPECT_EQ(fixture.cloud.requests_to(kDelete).back().body,
            "file_ids=1%26parent_id%3D9%2C2%3D3&parent_id=a%5Db");
}

TEST_F(FileChangeTest, NothingToChangeSendsNothingAndWaitsForNothing) {
  // Counted before the calls, so that sleeps from the set-up do not matter.
  auto sleeps = fixture.clock.sleeps().size();
  // A list whose ids are all blank after trimming must behave like an empty list.
  for (const Ids& ids : {Ids{}, Ids{"", "  ", "\u3000"}}) {
    for (auto result : {delete_cloud_files(*state, ids, std::nullopt),
                        copy_cloud_files(*state, ids, a, std::nullopt),
                        move_cloud_files(*state, ids, a, std::nullopt),
                        set_cloud_star(*state, ids, std::nullopt, true)}) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code, "cloud_file_ids_empty");
      EXPECT_EQ(result.error().message, "请先选择云端文件");
    }
  }
  // The single-file form checks its id itself and answers with its own code and message, not with
  // those of the list forms.
  auto blank = set_cloud_file_star(*state, " \t", true);
  EXPECT_EQ(blank.error().code, "cloud_file_star_invalid");
  EXPECT_EQ(blank.error().message, "云端文件 ID 不能为空");
  EXPECT_TRUE(fixture.cloud.requests().empty());
  EXPECT_EQ(fixture.clock.sleeps().size(), sleeps);
}

struct InvalidationCase {
  const char* name;
  // Takes the fixture as an argument because the cases are built when the suite is registered,
  // before any fixture or folder id exists. The kept keys are given by name for the same reason.
  std::function<support::CommandResult<void>(FileChangeTest&)> change;
  // The listing keys left, by name: "root", "A", "B", "C", "hidden:root",
  // "hidden:A".
  std::set<std::string> kept;
};

class InvalidationTest : public FileChangeTest,
                         public ::testing::WithParamInterface<InvalidationCase> {
 protected:
  // Turns a case's name into the real cache key once the ids are known. "root" and "hidden:root"
  // are already keys and pass through unchanged.
  std::string key_of(const std::string& name) {
    if (name == "A") return a;
    if (name == "B") return b;
    if (name == "C") return c;
    if (name == "hidden:A") return "hidden:" + a;
    return name;
  }
};

TEST_P(InvalidationTest, DropsTheListingsThePartNames) {
  seed_caches();
  auto result = GetParam().change(*this);
  ASSERT_TRUE(result) << result.error().message;
  std::set<std::string> kept;
  for (const auto& name : GetParam().kept) kept.insert(key_of(name));
  EXPECT_EQ(listing_keys(), kept);
  // Cached searches go after every successful change in the table, even where some listings
  // survive.
  EXPECT_EQ(search_entries(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, InvalidationTest,
    ::testing::Values(
        InvalidationCase{"delete_in_a_folder",
                         [](FileChangeTest& f) {
                           // The padded parent is trimmed to A's id. Both A's plain and hidden
                           // listings go, which leaves four of the six seeded keys.
                           return delete_cloud_files(*f.state, {f.in_a}, " " + f.a + " ");
                         },
                         {"root", "B", "C", "hidden:root"}},
        InvalidationCase{
            "delete_without_parent",
            [](FileChangeTest& f) { return delete_cloud_files(*f.state, {f.in_a}, std::nullopt); },
            {}},
        InvalidationCase{
            "delete_in_the_root",
            [](FileChangeTest& f) { return delete_cloud_files(*f.state, {f.in_a}, " 0"); },
            {}},
        InvalidationCase{"copy_drops_sources_and_target",
                         [](FileChangeTest& f) {
                           // "0" adds no key to drop and the repeated B counts once. With the
                           // target A and the sources B and C gone, just the two root listings
                           // remain.
                           return copy_cloud_files(*f.state, {f.in_b, f.in_c}, f.a,
                                                   Ids{"0", " " + f.b + " ", f.b, f.c});
                         },
                         {"root", "hidden:root"}},
        InvalidationCase{
            "copy_into_the_root",
            [](FileChangeTest& f) { return copy_cloud_files(*f.state, {f.in_b}, "", Ids{f.b}); },
            {"A", "C", "hidden:A"}},
        InvalidationCase{
            "move_from_the_root",
            [](FileChangeTest& f) { return move_cloud_files(*f.state, {f.c}, f.a, Ids{"0"}); },
            {"root", "B", "C", "hidden:root"}},
        InvalidationCase{"star_without_parents",
                         [](FileChangeTest& f) {
                           return set_cloud_star(*f.state, {f.in_a}, std::nullopt, true);
                         },
                         {}},
        InvalidationCase{"star_in_the_root_only",
                         [](FileChangeTest& f) {
                           // "0" and a blank leave no usable parent, which counts as not knowing
                           // the parents, so the whole listing cache goes. A copy with such
                           // parents would still have its target to go by.
                           return set_cloud_star(*f.state, {f.in_a}, Ids{"0", " "}, true);
                         },
                         {}},
        InvalidationCase{
            "star_in_a_folder",
            [](FileChangeTest& f) { return set_cloud_star(*f.state, {f.in_b}, Ids{f.b}, true); },
            {"root", "A", "C", "hidden:root", "hidden:A"}},
        InvalidationCase{
            "star_one_file",
            [](FileChangeTest& f) { return set_cloud_file_star(*f.state, f.in_b, true); },
            {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(FileChangeTest, AFailedChangeTouchesNoCache) {
  seed_caches();
  auto keys = listing_keys();
  // Has to be queued before the call, since it replaces the answer to the next delete.
  doubles::ScriptedFault refused{
      doubles::DoubleAnswer::json({{"state", false}, {"code", 401}, {"message", "unauthorized"}},
                                  401),
      0ms, 1};
  fixture.cloud.push_fault(kDelete, refused);
  auto result = delete_cloud_files(*state, {in_a}, a);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "cloud_authorization_expired");
  // A 401 on a write leads neither to a second send nor to a token refresh; the caller gets the
  // error at once.
  EXPECT_EQ(fixture.cloud.count(kDelete), 1u) << "a write is sent once";
  EXPECT_EQ(fixture.cloud.count(testing::kRefreshRoute), 0u);
  EXPECT_EQ(listing_keys(), keys);
  EXPECT_EQ(search_entries(), 1u);

  // The body claims success, but the HTTP status 503 decides.
  fixture.cloud.push_fault(kMove, {doubles::DoubleAnswer::json({{"state", true}}, 503), 0ms, 1});
  EXPECT_EQ(move_cloud_files(*state, {in_a}, b, std::nullopt).error().code, "cloud_request_failed");
  EXPECT_EQ(fixture.cloud.count(kMove), 1u) << "no retry of a write";
}

TEST_F(FileChangeTest, ATransportFailureNamesTheOperation) {
  auto environment = fixture.environment();
  environment.services.open_base = "http://127.0.0.1:1/open-api";  // nothing listens there
  cloudqel::CloudState offline(environment);
  // A new state starts without the fixture's session, so the stored sign-in is restored before
  // anything is sent.
  restore_saved_cloud_session(offline);
  auto moved = move_cloud_files(offline, {in_a}, b, std::nullopt);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code, "cloud_network_error");
  // Each operation has its own wording in front of the same network reason, so the full texts are
  // compared.
  EXPECT_EQ(moved.error().message, "Qel 云端文件move失败：网络请求失败");
  EXPECT_TRUE(moved.error().retryable);
  EXPECT_EQ(delete_cloud_files(offline, {in_a}, std::nullopt).error().message,
            "Qel 云端文件删除失败：网络请求失败");
  EXPECT_EQ(copy_cloud_files(offline, {in_a}, b, std::nullopt).error().message,
            "Qel 云端文件复制失败：网络请求失败");
  EXPECT_EQ(set_cloud_star(offline, {in_a}, std::nullopt, true).error().message,
            "Qel 云端星标更新失败：网络请求失败");
}

// Two writes issued together, on a clock that moves only when told: one
// goes out at once, the other waits in the gate for the whole write gap
// (not the read gap of 210 ms) and goes out only once the clock has moved
// that far.
TEST_F(FileChangeTest, TwoWritesIssuedTogetherArriveTheWriteGapApart) {
  // Starts at the fixture's wall time, so the stored sign-in looks equally old on both clocks. It
  // is declared before the state that points to it and therefore outlives it.
  support::VirtualClock clock(false, fixture.clock.wall_now());
  auto environment = fixture.environment();
  environment.clock = &clock;
  cloudqel::CloudState paced(environment);
  restore_saved_cloud_session(paced);
  // Either thread may win the gate, so the checks below use counts and not file ids.
  std::thread first([&] { EXPECT_TRUE(set_cloud_star(paced, {in_a}, Ids{a}, true)); });
  std::thread second([&] { EXPECT_TRUE(set_cloud_star(paced, {in_b}, Ids{b}, true)); });
  // Both conditions are needed: one request may have arrived before the other thread has gone to
  // sleep.
  auto held = [&] { return clock.sleepers() == 1 && fixture.cloud.count(kUpdate) == 1; };
  // Polls in real time, for at least 10 s before giving up, because the virtual clock stands still
  // here.
  for (int i = 0; i < 10000 && !held(); ++i) std::this_thread::sleep_for(1ms);
  bool one_waits = held();
  // Must not be an ASSERT: returning while the threads are joinable would end the process through
  // std::terminate.
  EXPECT_TRUE(one_waits) << clock.sleepers() << " waiting, " << fixture.cloud.count(kUpdate)
                         << " sent";
  // The clock has not moved since the first write, so the second has to wait for the full gap.
  EXPECT_EQ(clock.sleeps(), (std::vector<support::Clock::Duration>{kCloudWriteGap}));
  if (one_waits) {
    clock.advance(kCloudWriteGap - 1ms);
    EXPECT_EQ(clock.sleepers(), 1u);
    EXPECT_EQ(fixture.cloud.count(kUpdate), 1u) << "sent before the gap was over";
  }
  // Runs even when the check above failed, so a sleeping thread is released before the joins.
  clock.advance(1h);  // the rest of the gap, and enough for any other wait
  first.join();
  second.join();
  EXPECT_EQ(fixture.cloud.count(kUpdate), 2u);
  EXPECT_EQ(fixture.cloud.count(testing::kRefreshRoute), 0u);
}

}  // namespace
}  // namespace zoz::cloudqel
