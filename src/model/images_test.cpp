#include "model/images.h"

#include <gtest/gtest.h>

#include <string>

#include "model/text.h"

namespace quorvel {
namespace {

const std::string k33(33, 'A');
const std::string k32(32, 'A');

class Images : public ::testing::Test {
 protected:
  std::vector<ImageAttachment> of(const std::string& doc) {
    auto v = reader.parse(doc);
    EXPECT_TRUE(v) << doc;
    return extract_images(v);
  }
  // The one attachment found, or a failed test.
  ImageAttachment one(const std::string& doc) {
    auto found = of(doc);
    EXPECT_EQ(found.size(), 1u) << doc;
    return found.empty() ? ImageAttachment{} : found[0];
  }
  json::Reader reader;
};

TEST_F(Images, DataUrlsInText) {
  auto a = one(R"("  \n data:image/png;base64,iVBO\nRw0K\r\n  ")");
  EXPECT_EQ(a.mime, "image/png");
  EXPECT_EQ(a.data_b64, "iVBORw0K");
  EXPECT_FALSE(a.source_path);
  EXPECT_FALSE(a.alt);

  EXPECT_EQ(one(R"("DATA:IMAGE/PNG;BASE64,AAAA")").mime, "image/png");
  EXPECT_EQ(one(R"("data:image/svg+xml;base64,PHN2Zz4=")").mime, "image/svg+xml");
  // Letters and digits of any script in the subtype, lower-cased; white space
  // of the wider set inside the payload.
  auto u =
      one("\"data:image/X\xc3\x84\xd9\xa3_.-;base64,AB\xe3\x80\x80"
          "CD\"");
  EXPECT_EQ(u.mime, "image/x\xc3\xa4\xd9\xa3_.-");
  EXPECT_EQ(u.data_b64, "ABCD");

  for (const char* no : {
           R"("data:image/png;charset=utf-8;base64,AAAA")",  // parameters
           R"("data:image/png;base64,")",                    // no payload
           R"("data:image/;base64,AAAA")",                   // no subtype
           R"("data:text/plain;base64,AAAA")",               //
           R"("data:image/png;base64,AA*A")",                // not Base64
           R"("data:image/png;base64,AA\u00e9")",            // non-ASCII letter in the payload
           R"("data:image/p ng;base64,AAAA")",               // space in the subtype
           R"("data:image/p\u2022ng;base64,AAAA")",          // symbol in the subtype
           R"("x data:image/png;base64,AAAA")",              // not the whole text
           R"("data:image/png,AAAA")",                       //
       }) {
    EXPECT_TRUE(of(no).empty()) << no;
  }
}

TEST_F(Images, InlineContentBlock) {
  auto a = one(R"({"type": "image", "source": {"type": "base64", "data": " AB CD "}, "alt": "pic"})");
  EXPECT_EQ(a.mime, "image/png");    // fallback
  EXPECT_EQ(a.data_b64, " AB CD ");  // kept as stored
  EXPECT_EQ(a.alt, "pic");
  EXPECT_EQ(one(R"({"type": "image", "source": {"media_type": "IMAGE/JPEG", "data": "x"}})").mime, "IMAGE/JPEG");
  EXPECT_EQ(one(R"({"type": "image", "source": {"type": null, "data": "x"}, "name": "n", "alt": "a"})").alt, "n");

  // A URL source is no inline block: the search goes on into its values.
  auto url = of(R"({"type": "image", "source": {"type": "url", "data": "x",
                     "url": "data:image/gif;base64,R0lG"}})");
  ASSERT_EQ(url.size(), 1u);
  EXPECT_EQ(url[0].mime, "image/gif");
  EXPECT_TRUE(of(R"({"type": "image", "source": {"type": "base64", "data": ""}})").empty());
  EXPECT_TRUE(of(R"({"type": "Image", "source": {"data": "x"}})").empty());
}

TEST_F(Images, ImageUrlBlock) {
  auto a = one(R"({"type": "image_url", "name": "own", "image_url": {"url": " data:Image/WebP;base64,UklG\nRg== "}})");
  EXPECT_EQ(a.mime, "image/webp");
  EXPECT_EQ(a.data_b64, "UklGRg==");
  EXPECT_EQ(a.alt, "own");
  EXPECT_EQ(one(R"({"type": "image_url", "name": "own", "image_url": {"url": "data:image/png;base64,AA",
                    "detail": "high"}})")
                .alt,
            "high");
  EXPECT_TRUE(of(R"({"type": "image_url", "image_url": {"url": "https://example.org/a.png"}})").empty());
}

TEST_F(Images, MimeTypedData) {
  auto a = one(R"({"mimeType": "image/PNG", "data": ")" + k32 + R"( ", "filename": "f.png"})");
  EXPECT_EQ(a.mime, "image/png");
  EXPECT_EQ(a.data_b64, k32);  // 33 characters before white space goes
  EXPECT_EQ(a.alt, "f.png");
  EXPECT_TRUE(of(R"({"mimeType": "image/png", "data": ")" + k32 + R"("})").empty());
  EXPECT_TRUE(of(R"({"mimeType": "Image/PNG", "data": ")" + k33 + R"("})").empty());
  EXPECT_EQ(one(R"({"mime_type": "", "contentType": "image/gif", "data": 0, "base64": ")" + k33 + R"("})").mime,
            "image/gif");
  // Characters, not bytes: 31 ASCII + one two-byte letter is 32 characters.
  EXPECT_TRUE(of(R"({"mimeType": "image/png", "data": ")" + std::string(31, 'A') + R"(\u00e9"})").empty());
}

TEST_F(Images, FileReferences) {
  auto a = one(R"({"path": "C:\\Users\\me\\Shot.PNG", "name": "shot"})");
  EXPECT_EQ(a.mime, "image/png");
  EXPECT_EQ(a.source_path, "C:\\Users\\me\\Shot.PNG");
  EXPECT_FALSE(a.data_b64);
  EXPECT_EQ(a.alt, "shot");
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {{"a.jpg", "image/jpeg"},  {"a.JPEG", "image/jpeg"}, {"a.heic", "image/heic"}, {"a.tiff", "image/tiff"},
               {"a.webp", "image/webp"}, {"a.Bmp", "image/bmp"},   {"a.gif", "image/gif"}};
  for (const Case& c : cases) EXPECT_EQ(one(std::string(R"({"fsPath": ")") + c.path + "\"}").mime, c.mime) << c.path;
  for (const char* no : {"a.tif", "a.svg", "png", "a.png.txt"}) {
    EXPECT_TRUE(of(std::string(R"({"path": ")") + no + "\"}").empty()) << no;
  }
  // Keys that hold no image path are passed over.
  EXPECT_EQ(one(R"({"path": "notes.txt", "filePath": 3, "uri": "file:///x/y.gif"})").source_path, "file:///x/y.gif");
  // An object under "uri": one level deeper, its "path" comes first.
  EXPECT_EQ(one(R"({"uri": {"fsPath": "/b.png", "path": "/a.png"}})").source_path, "/a.png");
}

TEST_F(Images, PathsWithControlCharactersAreNoCandidates) {
  // The file system would stop at the NUL and read the private key.
  EXPECT_TRUE(of(R"({"path": "~/.ssh/id_rsa\u0000.png"})").empty());
  for (const char* bad : {R"(a\u001b[1m.png)", R"(a\n.png)", R"(a\u007f.png)", R"(a\u009b.png)"}) {
    EXPECT_TRUE(of(std::string(R"({"path": ")") + bad + "\"}").empty()) << bad;
  }
  // The next key with a clean path is still taken.
  EXPECT_EQ(one(R"({"path": "/proc/self/environ\u0000.png", "fsPath": "/b.png"})").source_path, "/b.png");
}

TEST(ImageBytes, MatchTheFormatTheNameClaims) {
  using namespace std::string_view_literals;
  const std::string_view png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv;
  const std::string_view jpeg = "\xFF\xD8\xFF\xE0\0\x10JFIF"sv;
  const std::string_view bmp = "BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"sv;
  const std::string_view heic =
      "\0\0\0\x18"
      "ftypheic\0\0\0\0"sv;
  const std::string_view svg =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- made by hand -->\n"
      "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"x.dtd\" [ <!ENTITY a \"b>\"> ]>\n<svg xmlns=\"x\"/>";
  struct Row {
    std::string_view ext;
    std::string_view head;
    bool want;
  };
  const Row rows[] = {
      {"png", png, true},
      {"jpg", jpeg, true},
      {"jpeg", jpeg, true},
      {"gif", "GIF89a\x01\0\x01\0\x80\0\0"sv, true},
      {"gif", "GIF87a\x40\x01\xF0\0\0\0\0"sv, true},
      {"webp", "RIFF\x10\0\0\0WEBPVP8 "sv, true},
      {"bmp", bmp, true},
      {"tiff", "II*\0\x08\0\0\0"sv, true},
      {"tif", "MM\0*\0\0\0\x08"sv, true},
      {"heic", heic, true},
      {"svg", svg, true},
      {"svg", "<svg>", true},
      // The wrong format for the name, or none at all.
      {"png", jpeg, false},
      {"jpg", png, false},
      {"png", "-----BEGIN OPENSSH PRIVATE KEY-----", false},
      {"png", "PATH=/usr/bin\0HOME=/root"sv, false},
      {"png", "\x89PNG", false},
      {"webp", "RIFF\x10\0\0\0WAVEfmt "sv, false},
      {"bmp", "BM, a text that opens like a bitmap", false},
      {"heic",
       "\0\0\0\x18"
       "ftypisom\0\0\0\0"sv,
       false},
      {"svg", "<html><svg></svg></html>", false},
      {"svg", "<svgx/>", false},
      {"svg", "<!-- never closed <svg>", false},
      {"svg", "<?xml version=\"1.0\"?>", false},
      {"png", "", false},
      // A GIF signature alone, or a header that draws nothing.
      {"gif", "GIF89a", false},
      {"gif", "GIF89a\x01\0\x01\0\x80\0"sv, false},
      {"gif", "GIF89a\0\0\x01\0\x80\0\0"sv, false},
      {"gif", "GIF87a\x01\0\0\0\x80\0\0"sv, false},
      // Names that claim no known image format.
      {"bin", png, false},
      {"PNG", png, false},
      {"", png, false},
  };
  for (const auto& r : rows) EXPECT_EQ(image_bytes_match(r.ext, r.head), r.want) << r.ext << ": " << r.head;
}

TEST_F(Images, WalkOrderAndDepth) {
  auto two = of(R"([{"type": "image", "source": {"data": "one"}}, {"path": "two.png"}])");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].data_b64, "one");
  EXPECT_EQ(two[1].source_path, "two.png");

  // A matching object is not searched further.
  auto outer = of(R"({"path": "outer.png", "inner": {"path": "inner.png"}})");
  ASSERT_EQ(outer.size(), 1u);
  EXPECT_EQ(outer[0].source_path, "outer.png");

  auto nest = [](int level) {
    std::string doc = R"("data:image/png;base64,AAAA")";
    for (int i = 0; i < level; ++i) doc = (i % 2 ? "[" + doc + "]" : R"({"k": )" + doc + "}");
    return doc;
  };
  EXPECT_EQ(of(nest(10)).size(), 1u);
  EXPECT_TRUE(of(nest(11)).empty());
  EXPECT_TRUE(extract_images(std::nullopt).empty());
  for (const char* nothing : {"null", "3", "true", R"({"a": [1, "b"]})"}) EXPECT_TRUE(of(nothing).empty());
}

}  // namespace
}  // namespace quorvel
