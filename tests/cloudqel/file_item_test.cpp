// Reading listing answers into cloud file items, and their JSON form.
#include <gtest/gtest.h>

#include "cloudqel/cloud_file_item.h"
#include "support/json.h"

namespace zoz::cloudqel {
namespace {

using support::Json;

// The text must be valid JSON, because the parse result is dereferenced without a check.
Json parse(const char* text) {
  return *support::parse_json(text);
}

// Goes through the ordered JSON type, so the comparison with the expected text also fixes the
// order of the keys.
std::string written(const CloudFileItem& item) {
  support::OrderedJson json = item;
  return support::write_json(json);
}

struct ItemCase {
  const char* entry;
  // The item's JSON form, or "" when the entry gives none.
  const char* item;
};

class FileItemTest : public ::testing::TestWithParam<ItemCase> {};

// An entry without a usable id must give no item at all. In that branch the item is written out
// only if the expectation fails, so an empty result is not dereferenced.
TEST_P(FileItemTest, ReadsTheEntry) {
  auto item = parse_cloud_file_item(parse(GetParam().entry));
  // Made into a std::string so that the characters are compared and not the pointers.
  if (std::string(GetParam().item).empty()) {
    EXPECT_FALSE(item) << written(*item);
  } else {
    ASSERT_TRUE(item);
    EXPECT_EQ(written(*item), GetParam().item);
  }
}

// Most fields try several keys in turn. With fs -1 and s "+7" the size is 7; with "12a", " 5" and
// 1.5 before it, the number 18446744073709551615 is taken, while one more than that gives null.
// The id is stricter: a folder with cid null is dropped although fid holds "123". For the star,
// "yes" is skipped, then is_starred "0" settles it as false before m is reached; without
// is_starred, m 1 makes it true.
INSTANTIATE_TEST_SUITE_P(
    Entries, FileItemTest,
    ::testing::Values(
        // The kind: only "0" (text or number) is a folder.
        ItemCase{
            R"({"fc":0,"cid":"5","n":"剧集"})",
            R"({"id":"5","name":"剧集","itemType":"folder","size":null,"parentId":"5","path":null,"updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":false,"isHidden":false})"},
        ItemCase{
            R"({"fc":"0","cid":7,"pid":"0","fn":"a"})",
            R"({"id":"7","name":"a","itemType":"folder","size":null,"parentId":"0","path":null,"updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":false,"isHidden":false})"},
        ItemCase{
            R"({"fc":"00","fid":"8"})",
            R"({"id":"8","name":"未命名文件","itemType":"file","size":null,"parentId":null,"path":null,"updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":false,"isHidden":false})"},
        ItemCase{
            R"({"fc":true,"fid":"8","fn":""})",
            R"({"id":"8","name":"","itemType":"file","size":null,"parentId":null,"path":null,"updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":false,"isHidden":false})"},
        // The first id key present decides; a bad one drops the entry.
        ItemCase{R"({"fc":"0","cid":null,"fid":"123"})", ""},
        ItemCase{
            R"({"file_id":42,"fn":123})",
            R"({"id":"42","name":"123","itemType":"file","size":null,"parentId":null,"path":null,"updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":false,"isHidden":false})"},
        ItemCase{R"({"fid":1.5,"file_id":"9"})", ""}, ItemCase{R"({"fn":"没有 id"})", ""},
        ItemCase{R"({})", ""}, ItemCase{R"("text")", ""}, ItemCase{R"([1,2])", ""},
        // Sizes: unusable values pass to the next key.
        ItemCase{
            R"({"fid":"1","fs":"1024"})",
            R"({"id":"1","name":"未命名文件","itemType":"file","size":1024,"parentId":null,"path":null,"updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":false,"isHidden":false})"},
        ItemCase{
            R"({"fid":"1","fs":-1,"s":"+7"})",
            R"({"id":"1","name":"未命名文件","itemType":"file","size":7,"parentId":null,"path":null,"updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":false,"isHidden":false})"},
        ItemCase{
            R"({"fid":"1","fs":"12a","s":" 5","file_size":1.5,"size":18446744073709551615})",
            R"({"id":"1","name":"未命名文件","itemType":"file","size":18446744073709551615,"parentId":null,"path":null,"updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":false,"isHidden":false})"},
        ItemCase{
            R"({"fid":"1","fs":"18446744073709551616"})",
            R"({"id":"1","name":"未命名文件","itemType":"file","size":null,"parentId":null,"path":null,"updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":false,"isHidden":false})"},
        // Star and hidden marks.
        ItemCase{
            R"({"fid":"1","star":"yes","is_starred":"0","m":1})",
            R"({"id":"1","name":"未命名文件","itemType":"file","size":null,"parentId":null,"path":null,"updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":false,"isHidden":false})"},
        ItemCase{
            R"({"fid":"1","star":"yes","m":1,"hdf":"1"})",
            R"({"id":"1","name":"未命名文件","itemType":"file","size":null,"parentId":null,"path":null,"updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":true,"isHidden":true})"},
        ItemCase{
            R"({"fid":"1","hdf":2})",
            R"({"id":"1","name":"未命名文件","itemType":"file","size":null,"parentId":null,"path":null,"updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":false,"isHidden":true})"},
        ItemCase{
            R"({"fid":"1","hdf":"yes"})",
            R"({"id":"1","name":"未命名文件","itemType":"file","size":null,"parentId":null,"path":null,"updatedAt":null,"pickCode":null,"thumbnail":null,"isStarred":false,"isHidden":false})"},
        // Every other field from its first usable key; empty text counts.
        ItemCase{
            R"({"fid":"2","pid":null,"parent_id":"p","path":"","upt":1700000000,"pc":"","pick_code":"x","v_img":null,"thumb":"https://t/1.jpg","dp":"d"})", R"({"id":"2","name":"未命名文件","itemType":"file","size":null,"parentId":"p","path":"","updatedAt":"1700000000","pickCode":"","thumbnail":"https://t/1.jpg","isStarred":false,"isHidden":false})"}));

TEST(ListingAnswerTest, TakesTheDataArrayOrTheArrayInsideData) {
  // Five elements, two items: the text, the empty object and the folder with a null id are skipped
  // without failing the rest, and the order of the others is kept.
  auto items = parse_cloud_listing_items(
      parse(R"({"data":[{"fid":"1"},"junk",{},{"fid":"2"},{"fc":"0","cid":null}]})"));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "1");
  EXPECT_EQ(items[1].id, "2");
  // The second accepted shape has the array one level deeper, under the same key.
  EXPECT_EQ(parse_cloud_listing_items(parse(R"({"data":{"data":[{"fid":"3"}]}})")).size(), 1u);
  // Other shapes give an empty list, not an error. The inner key has to be "data", so "list" is
  // not read, and neither is an array at the top of the answer.
  for (const char* empty : {R"({"data":{"list":[{"fid":"3"}]}})", R"({"data":null})",
                            R"({"data":"text"})", R"([{"fid":"1"}])", R"({"data":{"data":{}}})"}) {
    EXPECT_TRUE(parse_cloud_listing_items(parse(empty)).empty()) << empty;
  }
}

// A count that cannot be used is passed over in favour of the one inside data, and no usable count
// gives nullopt, which a caller can tell from a count of 0.
TEST(ListingAnswerTest, ReadsTheCountAtTheTopOrInsideData) {
  EXPECT_EQ(read_listing_count(parse(R"({"count":"15"})")), 15u);
  // The negative count at the top is unusable, so the inner 4 is taken.
  EXPECT_EQ(read_listing_count(parse(R"({"count":-1,"data":{"count":4}})")), 4u);
  // Exponent text such as "1e3" is not read as a number, whereas a leading plus is accepted, which
  // makes the answer 9.
  EXPECT_EQ(read_listing_count(parse(R"({"count":"1e3","data":{"count":"+9"}})")), 9u);
  // With data as an array there is no inner count to turn to.
  EXPECT_EQ(read_listing_count(parse(R"({"count":"1e3","data":[]})")), std::nullopt);
  EXPECT_EQ(read_listing_count(parse(R"({"count":2.5})")), std::nullopt);
  // The whole answer is a text here, not an object, so its digits are not taken for a count.
  EXPECT_EQ(read_listing_count(parse(R"("15")")), std::nullopt);
}

}  // namespace
}  // namespace zoz::cloudqel
