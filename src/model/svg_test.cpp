#include "model/svg.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

constexpr std::string_view kOpen =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";

std::string kept(std::string_view svg) {
  std::string why;
  std::optional<std::string> out = safe_svg(svg, why);
  EXPECT_TRUE(out.has_value()) << svg << ": " << why;
  return out.value_or("");
}

// What runs, loads or leaves the picture is gone; the drawing stays.
TEST(SafeSvg, KeepsTheDrawingOnly) {
  struct Row {
    std::string_view in, out;
  };
  const Row rows[] = {
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 4 4\" onload=\"alert(1)\"><script>alert(2)</script>"
       "<rect width=\"4\" height=\"4\" fill=\"red\" onclick=\"alert(3)\"/></svg>",
       " viewBox=\"0 0 4 4\"><rect width=\"4\" height=\"4\" fill=\"red\"/></svg>\n"},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"><foreignObject><body xmlns=\"http://www.w3.org/1999/xhtml\">"
       "<iframe src=\"javascript:alert(1)\"/></body></foreignObject><circle r=\"1\"/></svg>",
       "><circle r=\"1\"/></svg>\n"},
      // Links only within the picture; links out and javascript: are dropped.
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"><defs><path id=\"p\" "
       "d=\"M0 0h1\"/></defs><use xlink:href=\"#p\"/><use href=\" javascript:alert(1)\"/><use "
       "xlink:href=\"https://evil.example/x.svg#p\"/><a href=\"javascript:alert(1)\"><text>t</text></a></svg>",
       "><defs><path id=\"p\" d=\"M0 0h1\"/></defs><use xlink:href=\"#p\"/><use/><use/></svg>\n"},
      // Animation can rewrite an attribute into a script link.
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"><set attributeName=\"href\" to=\"javascript:alert(1)\"/>"
       "<animate attributeName=\"x\"/><image href=\"https://evil.example/p.png\"/></svg>",
       "/>\n"},
      // Style that reaches out is left out; a fill by fragment stays.
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"><style>@import url(https://evil.example/a.css);</style>"
       "<style>rect { fill: url(#g) }</style><rect fill=\"url(https://evil.example/x)\" "
       "style=\"background:url('https://evil.example')\" stroke=\"url( '#g')\"/><rect style=\"fill:\\75rl(x)\"/>"
       "</svg>",
       "><style>rect { fill: url(#g) }</style><rect stroke=\"url( '#g')\"/><rect/></svg>\n"},
      // Text is written anew, escaped; comments, instructions and other
      // namespaces go.
      {"<?xml version=\"1.0\"?><!-- c --><?pi x?><svg xmlns=\"http://www.w3.org/2000/svg\" "
       "xmlns:i=\"http://ns.example/inkscape\" i:label=\"x\"><i:meta/><text x=\"1\">a &lt; b &amp; "
       "<![CDATA[<c>]]></text></svg>",
       "><text x=\"1\">a &lt; b &amp; &lt;c&gt;</text></svg>\n"},
      // No namespace on the root: written as SVG.
      {"<svg width=\"2\"/>", " width=\"2\"/>\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(kept(r.in), std::string(kOpen) + std::string(r.out)) << r.in;
}

TEST(SafeSvg, RefusesWhatIsNotAPlainDrawing) {
  struct Row {
    std::string_view in, why;
  };
  const Row rows[] = {
      {"<!DOCTYPE svg [<!ENTITY a \"b\">]><svg xmlns=\"http://www.w3.org/2000/svg\"><text>&a;</text></svg>",
       "the SVG declares entities"},
      {"<!DOCTYPE svg [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><svg><text>&x;</text></svg>",
       "the SVG declares entities"},
      {"<!DOCTYPE svg SYSTEM \"http://evil.example/x.dtd\"><svg>&x;</svg>", "the SVG declares entities"},
      {"<svg><rect></svg>", "the SVG is not well-formed XML"},
      {"", "the SVG is not well-formed XML"},
      {"<html xmlns=\"http://www.w3.org/1999/xhtml\"><svg/></html>", "the file is not an SVG drawing"},
      {"<svg xmlns=\"http://www.w3.org/1999/xhtml\"/>", "the file is not an SVG drawing"},
  };
  for (const Row& r : rows) {
    std::string why;
    EXPECT_FALSE(safe_svg(r.in, why).has_value()) << r.in;
    EXPECT_EQ(why, r.why) << r.in;
  }
  // A document type without declarations is only left out.
  EXPECT_EQ(kept("<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
                 "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\"><svg xmlns=\"http://www.w3.org/2000/svg\"/>"),
            std::string(kOpen) + "/>\n");
}

}  // namespace
}  // namespace quorvel
