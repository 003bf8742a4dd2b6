#include "writers/common.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.h"
#include "writers/html_text.h"
#include "writers/output_file.h"

namespace quorvel::writers {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(SafeFilename, CleansToLettersDigitsUnderscoreAndHyphen) {
  struct Row {
    std::string in;
    std::string want;
  };
  const Row rows[] = {
      {"../etc/passwd", "etc_passwd"},
      {"café chat", "café_chat"},
      {"日本語", "日本語"},
      {"a.b.c", "a_b_c"},
      {"_x_", "x"},
      {"---", "---"},
      {"", "session"},
      {"./:", "session"},
      {"e\xcc\x81t\xc3\xa9", "e_té"},  // a combining mark is not a letter
      {"a\xff"
       "b",
       "a_b"},         // a byte that is not UTF-8
      {"x²½", "x²½"},  // other number categories pass
      {std::string(80, 'a'), std::string(80, 'a')},
  };
  for (const auto& r : rows) EXPECT_EQ(safe_filename(r.in), r.want) << r.in;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A cut name ends in "-" and 8 hex digits of the SHA-1 of the whole text,
// within both limits, so that long ids that share a beginning keep apart.
TEST(SafeFilename, CutNamesKeepWithinLimitsAndApart) {
  struct Row {
    std::string in;
    size_t max_len;
    size_t max_bytes;
    std::string want;
  };
  const Row rows[] = {
      {std::string(100, 'a'), 80, 255, std::string(71, 'a') + "-7f900025"},
      {std::string(79, 'a') + " b", 80, 255, std::string(71, 'a') + "-1eaa6aef"},
      // Characters, not bytes, count against max_len.
      {repeat("日", 90), 80, 255, repeat("日", 71) + "-695e774c"},
      // Bytes: 80 CJK characters are 240 bytes; the cut falls between characters.
      {repeat("日", 80), 80, 255, repeat("日", 80)},
      {repeat("日", 80), 80, 100, repeat("日", 30) + "-d9ec0400"},
  };
  for (const auto& r : rows) EXPECT_EQ(safe_filename(r.in, r.max_len, r.max_bytes), r.want) << r.in;
  const std::string a = safe_filename(repeat("日", 80) + "x", 80, 200);
  const std::string b = safe_filename(repeat("日", 80) + "y", 80, 200);
  EXPECT_EQ(a, repeat("日", 63) + "-0cf6c02c");
  EXPECT_EQ(b, repeat("日", 63) + "-3cd2f49a");
}

TEST(DecodeBase64, IsTolerantInTheWaysThatMatter) {
  struct Row {
    std::string in;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      {"QUJD", "ABC"},
      {"QU JD\nRA==", "ABCD"},
      {"Q-U_J.D", "ABC"},  // characters outside the alphabet are skipped
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QQ==QUJD", "A"},  // padding ends the decoding
      {"QQ=\n=", "A"},
      {"=QUJD", "ABC"},  // a pad before two characters is skipped
      {"Q=UJD", "ABC"},
      {"QUJDRA", std::nullopt},  // unfinished group
      {"QUJDR", std::nullopt},
      {"QUJD\xc3\xa9", std::nullopt},  // not ASCII
      {"", ""},
      // Longer data is taken four characters at a time until something else comes.
      {"QUJDQUJDQUJDQUJDQUI=", "ABCABCABCABCAB"},
      {"QUJDQUJDQ UJDQUJD", "ABCABCABCABC"},
      {"QUJDQUJD\xc3\xa9QUJD", std::nullopt},
      {"QUJDQUJDQQ==QUJD", "ABCABCA"},
      {"QUJDQUJDQUJDQ", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(decode_base64(r.in), r.want) << r.in;
}

using namespace std::string_view_literals;
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89"sv);
const std::string kGif("GIF89a\x01\0\x01\0\0\0\0;"sv);
const std::string kJpeg("\xFF\xD8\xFF\xE0\0\x10JFIF\0"sv);

ImageAttachment inline_png(std::string data) { return {"image/png", std::move(data), std::nullopt, std::nullopt}; }
ImageAttachment from_path(std::string path, std::string mime = "image/png") {
  return {std::move(mime), std::nullopt, std::move(path), std::nullopt};
}

class Materialize : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv home{"HOME", tmp.path().string()};
  fs::path dest = tmp / "out/screenshots";
};

TEST_F(Materialize, NamesInlineImagesByIdIndicesDigestAndMime) {
  auto name = detail::materialize_image(inline_png("QUJD"), dest, "a/b", 7, 0);
  ASSERT_TRUE(name);
  // SHA-1 of "ABC" begins 3c01bdbb26f3.
  EXPECT_EQ(*name, "a_b_007_00_3c01bdbb26f3.png");
  EXPECT_EQ(testing::read_file(dest / *name), "ABC");

  ImageAttachment upper{"IMAGE/PNG", "QUJD", std::nullopt, std::nullopt};
  EXPECT_EQ(detail::materialize_image(upper, dest, "s", 1234, 5), "s_1234_05_3c01bdbb26f3.png");
  ImageAttachment icon{"image/x-icon", "QUJD", std::nullopt, std::nullopt};
  EXPECT_EQ(detail::materialize_image(icon, dest, "s", 0, 0), "s_000_00_3c01bdbb26f3.bin");
}

// Long ids, stems and suffixes still give names the file system takes.
TEST_F(Materialize, LongNamesFitTheFileSystem) {
  const std::string id = repeat("日", 80);
  const std::string stem = repeat("é", 120);
  testing::write_file(tmp / "pics" / (stem + ".png"), kPng);
  testing::write_file(tmp / "pics" / ("shot." + std::string(200, 'x')), kPng);
  const std::optional<std::string> names[] = {
      detail::materialize_image(inline_png("QUJD"), dest, id, 123456, 99),
      detail::materialize_image(from_path("~/pics/" + stem + ".png"), dest, id, 0, 0),
      detail::materialize_image(from_path("~/pics/shot." + std::string(200, 'x')), dest, id, 0, 1),
  };
  for (const auto& name : names) {
    ASSERT_TRUE(name);
    EXPECT_LE(name->size(), kMaxNameBytes) << *name;
    EXPECT_TRUE(fs::is_regular_file(dest / *name)) << *name;
  }
  EXPECT_TRUE(names[1]->ends_with(".png"));
  EXPECT_TRUE(names[2]->ends_with("_shot.png"));  // the MIME type's extension for an absurd suffix
}

TEST_F(Materialize, CopiesSourceFilesKeepingTheirSuffix) {
  testing::write_file(tmp / "pics/shot.PNG", kPng);
  testing::write_file(tmp / "pics/clip", kPng);
  testing::write_file(tmp / "pics/.hidden", kGif);
  fs::create_symlink(tmp / "pics/shot.PNG", tmp / "pics/link.png");
  EXPECT_EQ(detail::materialize_image(from_path("~/pics/shot.PNG"), dest, "s", 0, 0), "s_000_00_shot.PNG");
  EXPECT_EQ(detail::materialize_image(from_path("~/pics/clip"), dest, "s", 0, 1), "s_000_01_clip.png");
  EXPECT_EQ(detail::materialize_image(from_path((tmp / "pics/.hidden").string(), "image/gif"), dest, "s", 0, 2),
            "s_000_02_hidden.gif");
  // A link to an image is as good as the image.
  EXPECT_EQ(detail::materialize_image(from_path("~/pics/link.png"), dest, "s", 0, 3), "s_000_03_link.png");
  EXPECT_EQ(testing::read_file(dest / "s_000_00_shot.PNG"), kPng);
  EXPECT_EQ(testing::read_file(dest / "s_000_01_clip.png"), kPng);
  EXPECT_EQ(testing::read_file(dest / "s_000_03_link.png"), kPng);
}

TEST_F(Materialize, CopiesNothingButImagesFromPathsAChatNames) {
  testing::write_file(tmp / ".ssh/id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n");
  testing::write_file(tmp / "pics/jpeg.png", kJpeg);
  fs::create_symlink(tmp / ".ssh/id_rsa", tmp / "pics/secret.png");
  testing::write_file(tmp / "pics/empty.png", "");
  ASSERT_EQ(::mkfifo((tmp / "pics/pipe.png").c_str(), 0600), 0);
  // Larger than any screenshot; sparse, so the test writes next to nothing.
  {
    testing::write_file(tmp / "pics/huge.png", kPng);
    fs::resize_file(tmp / "pics/huge.png", (std::uintmax_t{64} << 20) + 1);
  }
  struct Row {
    std::string path;
    std::string mime;
  };
  const Row rows[] = {
      {std::string("~/.ssh/id_rsa\0.png", 18), "image/png"},  // NUL: the file system stops before ".png"
      {std::string("/proc/self/environ\0.png", 23), "image/png"},
      {"/proc/self/environ", "image/png"},  // the process environment
      {"/proc/self/cmdline", "image/png"},
      {"/dev/zero", "image/png"},  // a device
      {"/dev/null", "image/png"},
      {"~/pics/pipe.png", "image/png"},    // a pipe: must not block either
      {"~/pics/secret.png", "image/png"},  // a link to a secret
      {"~/pics/jpeg.png", "image/png"},    // the wrong image format for the name
      {"~/pics/empty.png", "image/png"},
      {"~/pics/huge.png", "image/png"},  // over the size limit
      {"~/.ssh/id_rsa", "image/png"},    // no suffix: judged by the MIME type
      {"~/.ssh/id_rsa\x1b[0m.png", "image/png"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(detail::materialize_image(from_path(rows[i].path, rows[i].mime), dest, "s", 0, i), std::nullopt)
        << rows[i].path;
  }
  EXPECT_TRUE(fs::is_empty(dest));
}

TEST_F(Materialize, SavesNothingForUnusableImagesButStillMakesTheFolder) {
  testing::write_file(tmp / "pics/shot.png", kPng);
  ImageAttachment bad_inline_good_path{"image/png", "QUJDRA", "~/pics/shot.png", std::nullopt};
  EXPECT_EQ(detail::materialize_image(bad_inline_good_path, dest, "s", 0, 0), std::nullopt);
  EXPECT_EQ(detail::materialize_image(from_path("file://" + (tmp / "pics/shot.png").string()), dest, "s", 0, 1),
            std::nullopt);
  EXPECT_EQ(detail::materialize_image(from_path("~/pics/missing.png"), dest, "s", 0, 2), std::nullopt);
  EXPECT_EQ(detail::materialize_image(from_path("~/pics"), dest, "s", 0, 3), std::nullopt);  // a folder
  EXPECT_EQ(detail::materialize_image(inline_png("===="), dest, "s", 0, 4), std::nullopt);   // decodes to nothing
  EXPECT_EQ(detail::materialize_image(ImageAttachment{"image/png", "", "", std::nullopt}, dest, "s", 0, 5),
            std::nullopt);
  EXPECT_TRUE(fs::is_directory(dest));
  EXPECT_TRUE(fs::is_empty(dest));
}

TEST_F(Materialize, NeverWritesThroughALinkAtTheTargetName) {
  // The target names are second links, hard and symbolic, to files of the
  // user's: writing through them would overwrite those files.
  testing::write_file(tmp / "pics/shot.png", kPng);
  testing::write_file(tmp / "victim", "keep me");
  fs::create_directories(dest);
  fs::create_hard_link(tmp / "pics/shot.png", dest / "s_000_00_shot.png");
  fs::create_symlink(tmp / "victim", dest / "s_000_01_3c01bdbb26f3.png");
  EXPECT_EQ(detail::materialize_image(from_path("~/pics/shot.png"), dest, "s", 0, 0), "s_000_00_shot.png");
  EXPECT_EQ(detail::materialize_image(inline_png("QUJD"), dest, "s", 0, 1), "s_000_01_3c01bdbb26f3.png");
  EXPECT_EQ(testing::read_file(tmp / "pics/shot.png"), kPng);
  EXPECT_EQ(testing::read_file(tmp / "victim"), "keep me");
  EXPECT_FALSE(fs::is_symlink(dest / "s_000_01_3c01bdbb26f3.png"));
  EXPECT_EQ(testing::read_file(dest / "s_000_01_3c01bdbb26f3.png"), "ABC");
}

TEST_F(Materialize, ALinkInPlaceOfTheFolderFailsTheWriter) {
  fs::create_directories(tmp / "elsewhere");
  fs::create_directories(dest.parent_path());
  fs::create_directory_symlink(tmp / "elsewhere", dest);
  EXPECT_THROW(detail::materialize_image(inline_png("QUJD"), dest, "s", 0, 0), WriteError);
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
}

TEST_F(Materialize, AFileInPlaceOfTheFolderFailsTheWriter) {
  testing::write_file(dest, "not a folder");
  try {
    detail::materialize_image(inline_png("QUJD"), dest, "s", 0, 0);
    FAIL() << "expected a failure";
  } catch (const WriteError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 20] Not a directory: '" + dest.string() + "'");
  }
}

TEST_F(Materialize, SessionMapKeepsPositionsAndSkipsTurnsWithNothingSaved) {
  Session s{"src", "ed", std::nullopt, std::nullopt, "id", std::nullopt, std::nullopt, {}};
  s.turns.push_back({"user", "no images", std::nullopt, std::nullopt, {}});
  s.turns.push_back({"user", "all fail", std::nullopt, std::nullopt, {inline_png("QUJDR")}});
  s.turns.push_back({"user", "gap", std::nullopt, std::nullopt, {inline_png("!"), inline_png("QUJD")}});
  ImageMap map = materialize_session_images(s, dest);
  ASSERT_EQ(map.size(), 1u);
  ASSERT_EQ(map.count(2), 1u);
  ASSERT_EQ(map[2].size(), 1u);
  EXPECT_EQ(map[2][0].image, &s.turns[2].images[1]);
  EXPECT_EQ(map[2][0].file, "id_002_01_3c01bdbb26f3.png");
}

std::string base64(std::string_view bytes) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    std::uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=');
  }
  return out;
}

// A drawing is saved as its safe part, from inline data and from a file
// alike; one that declares entities is not saved, and the store says why.
TEST_F(Materialize, DrawingsAreSavedSafeOrNotAtAll) {
  const std::string hostile =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\"><script>alert(2)</script>"
      "<rect width=\"4\" height=\"4\" fill=\"red\"/></svg>";
  const std::string safe =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
      "<rect width=\"4\" height=\"4\" fill=\"red\"/></svg>\n";
  const ImageAttachment inline_svg{"image/svg+xml", base64(hostile), std::nullopt, std::nullopt};
  auto name = detail::materialize_image(inline_svg, dest, "s", 0, 0);
  ASSERT_TRUE(name.has_value());
  EXPECT_TRUE(name->ends_with(".svg"));
  EXPECT_EQ(testing::read_file(dest / *name), safe);

  testing::write_file(tmp / "drawing.svg", hostile);
  name = detail::materialize_image(from_path((tmp / "drawing.svg").string(), "image/svg+xml"), dest, "s", 0, 1);
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(testing::read_file(dest / *name), safe);

  const std::string bomb =
      "<!DOCTYPE svg [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;\">]>"
      "<svg xmlns=\"http://www.w3.org/2000/svg\"><text>&b;</text></svg>";
  Session s{"src", "ed", std::nullopt, std::nullopt, "id", std::nullopt, std::nullopt, {}};
  s.turns.push_back(
      {"user", "x", std::nullopt, std::nullopt, {{"image/svg+xml", base64(bomb), std::nullopt, std::nullopt}}});
  const Sessions sessions{s};
  ImageStore store(sessions, tmp / "store", {});
  EXPECT_EQ(store.unsaved(),
            (std::vector<std::string>{"src id turn 1: inline image/svg+xml data (the SVG declares entities)"}));
}

TEST_F(Materialize, TheStoreNamesEveryImageItCouldNotSave) {
  const fs::path there = tmp / "shot.png";
  testing::write_file(there, kPng);
  Session s{"claude-code-cli", "cli", std::nullopt, std::nullopt, "s1", std::nullopt, std::nullopt, {}};
  s.turns.push_back({"user", "kept", std::nullopt, std::nullopt, {from_path(there.string())}});
  s.turns.push_back({"user",
                     "gone",
                     std::nullopt,
                     std::nullopt,
                     {from_path((tmp / "gone.png").string()), inline_png("!"), from_path(there.string())}});
  const Sessions sessions{s};
  ImageStore store(sessions, tmp / "out", {});
  EXPECT_EQ(store.unsaved(), (std::vector<std::string>{"claude-code-cli s1 turn 2: " + (tmp / "gone.png").string(),
                                                       "claude-code-cli s1 turn 2: inline image/png data"}));
}

TEST(ImageRefs, EscapeAltTextOrSayScreenshot) {
  ImageAttachment a{"image/png", std::nullopt, std::nullopt, "a [b](c)"};
  ImageAttachment b{"image/png", std::nullopt, std::nullopt, ""};
  ImageAttachment c{"image/png", std::nullopt, std::nullopt, std::nullopt};
  SavedImages saved{{&a, "1.png"}, {&b, "2.png"}, {&c, "3.png"}};
  EXPECT_EQ(image_refs_for_turn(saved, "screenshots"),
            (std::vector<std::string>{"![a \\[b\\](c)](screenshots/1.png)", "![screenshot](screenshots/2.png)",
                                      "![screenshot](screenshots/3.png)"}));
}

// Whatever the alt text holds, Markdown reads the reference back as one
// image of that file and nothing else: no link, no second image, no HTML.
TEST(ImageRefs, AltTextNeverEndsTheImage) {
  const std::string_view alts[] = {
      "x](javascript:alert(1)) [click](https://evil.example)",
      "back\\](evil.png)",
      "a\n\n[link](https://evil.example)",
      "![inner](evil.png)",
      "`](evil.png)` <img src=x onerror=alert(1)>",
      "trailing \\",
  };
  for (std::string_view alt : alts) {
    ImageAttachment image{"image/png", std::nullopt, std::nullopt, std::string(alt)};
    const SavedImages saved{{&image, "1.png"}};
    const std::vector<std::string> refs = image_refs_for_turn(saved, "screenshots");
    ASSERT_EQ(refs.size(), 1u);
    std::string html;
    append_markdown_html(html, refs[0]);
    EXPECT_EQ(html.find("<a"), std::string::npos) << alt << " -> " << html;
    size_t images = 0;
    for (size_t at = html.find("<img"); at != std::string::npos; at = html.find("<img", at + 1)) ++images;
    EXPECT_EQ(images, 1u) << alt << " -> " << html;
    EXPECT_NE(html.find("data-x-src=\"screenshots/1.png\""), std::string::npos) << alt << " -> " << html;
  }
}

}  // namespace
}  // namespace quorvel::writers
