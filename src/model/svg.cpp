#include "model/svg.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

#include "model/quiet_libxml.h"
#include "model/text.h"

namespace quorvel {

namespace {

constexpr std::string_view kSvgNs = "http://www.w3.org/2000/svg";
constexpr std::string_view kXlinkNs = "http://www.w3.org/1999/xlink";
constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";

// What a picture is drawn with. Left out on purpose: script, foreignObject,
// a, image, feImage, the animation elements (they can rewrite a link's
// target), and everything in other namespaces (editors' metadata).
constexpr std::string_view kElements[] = {
    "svg",
    "g",
    "defs",
    "symbol",
    "use",
    "title",
    "desc",
    "switch",
    "style",
    "path",
    "rect",
    "circle",
    "ellipse",
    "line",
    "polyline",
    "polygon",
    "text",
    "tspan",
    "textPath",
    "linearGradient",
    "radialGradient",
    "stop",
    "pattern",
    "clipPath",
    "mask",
    "marker",
    "filter",
    "feBlend",
    "feColorMatrix",
    "feComponentTransfer",
    "feComposite",
    "feConvolveMatrix",
    "feDiffuseLighting",
    "feDisplacementMap",
    "feDistantLight",
    "feDropShadow",
    "feFlood",
    "feFuncA",
    "feFuncB",
    "feFuncG",
    "feFuncR",
    "feGaussianBlur",
    "feMerge",
    "feMergeNode",
    "feMorphology",
    "feOffset",
    "fePointLight",
    "feSpecularLighting",
    "feSpotLight",
    "feTile",
    "feTurbulence",
};

// Geometry and presentation; no event handler (on*) is among them. "href"
// is kept only when it points into the document.
constexpr std::string_view kAttributes[] = {
    "id",
    "class",
    "style",
    "transform",
    "d",
    "x",
    "y",
    "x1",
    "y1",
    "x2",
    "y2",
    "cx",
    "cy",
    "r",
    "rx",
    "ry",
    "fx",
    "fy",
    "fr",
    "width",
    "height",
    "points",
    "viewBox",
    "preserveAspectRatio",
    "version",
    "pathLength",
    "fill",
    "fill-opacity",
    "fill-rule",
    "stroke",
    "stroke-width",
    "stroke-linecap",
    "stroke-linejoin",
    "stroke-miterlimit",
    "stroke-dasharray",
    "stroke-dashoffset",
    "stroke-opacity",
    "opacity",
    "color",
    "display",
    "visibility",
    "overflow",
    "clip",
    "clip-path",
    "clip-rule",
    "clipPathUnits",
    "mask",
    "maskUnits",
    "maskContentUnits",
    "filter",
    "filterUnits",
    "primitiveUnits",
    "marker-start",
    "marker-mid",
    "marker-end",
    "markerWidth",
    "markerHeight",
    "markerUnits",
    "refX",
    "refY",
    "orient",
    "font-family",
    "font-size",
    "font-weight",
    "font-style",
    "font-variant",
    "font-stretch",
    "text-anchor",
    "dominant-baseline",
    "alignment-baseline",
    "baseline-shift",
    "letter-spacing",
    "word-spacing",
    "text-decoration",
    "writing-mode",
    "direction",
    "dx",
    "dy",
    "rotate",
    "textLength",
    "lengthAdjust",
    "startOffset",
    "method",
    "spacing",
    "side",
    "offset",
    "stop-color",
    "stop-opacity",
    "gradientUnits",
    "gradientTransform",
    "spreadMethod",
    "patternUnits",
    "patternContentUnits",
    "patternTransform",
    "in",
    "in2",
    "result",
    "stdDeviation",
    "mode",
    "operator",
    "k1",
    "k2",
    "k3",
    "k4",
    "values",
    "type",
    "tableValues",
    "slope",
    "intercept",
    "amplitude",
    "exponent",
    "flood-color",
    "flood-opacity",
    "lighting-color",
    "baseFrequency",
    "numOctaves",
    "seed",
    "stitchTiles",
    "scale",
    "xChannelSelector",
    "yChannelSelector",
    "radius",
    "kernelMatrix",
    "kernelUnitLength",
    "order",
    "divisor",
    "bias",
    "targetX",
    "targetY",
    "edgeMode",
    "preserveAlpha",
    "surfaceScale",
    "diffuseConstant",
    "specularConstant",
    "specularExponent",
    "azimuth",
    "elevation",
    "pointsAtX",
    "pointsAtY",
    "pointsAtZ",
    "limitingConeAngle",
    "mix-blend-mode",
    "isolation",
    "shape-rendering",
    "text-rendering",
    "image-rendering",
    "color-interpolation",
    "color-interpolation-filters",
    "vector-effect",
    "paint-order",
    "lang",
};

// Elements whose text is part of the picture.
constexpr std::string_view kTextElements[] = {"text", "tspan", "textPath", "title", "desc", "style"};

template <size_t N>
bool among(const std::string_view (&list)[N], std::string_view value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

std::string_view view(const xmlChar* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

std::string_view ns_of(const xmlNs* ns) { return ns == nullptr ? std::string_view() : view(ns->href); }

// Style text that can reach nothing outside the picture: no at-rules
// (@import, @font-face), no escapes that could spell a function's name, and
// url() only to a #fragment of the document.
bool inert_css(std::string_view css) {
  const std::string low = ascii_lower(css);
  if (low.find_first_of("@\\") != std::string::npos) return false;
  for (std::string_view f : {"image-set(", "image(", "cross-fade(", "element(", "src("}) {
    if (low.find(f) != std::string::npos) return false;
  }
  for (size_t at = low.find("url("); at != std::string::npos; at = low.find("url(", at + 4)) {
    size_t i = at + 4;
    while (i < low.size() && (low[i] == ' ' || low[i] == '\t' || low[i] == '\n' || low[i] == '\r')) ++i;
    if (i < low.size() && (low[i] == '"' || low[i] == '\'')) ++i;
    if (i >= low.size() || low[i] != '#') return false;
  }
  return true;
}

void append_escaped(std::string& out, std::string_view text, bool in_attribute) {
  for (char c : text) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      // A parser reading the file again would turn these into spaces in an
      // attribute, and a carriage return into a line feed anywhere.
      case '"':
      case '\n':
      case '\t':
        if (in_attribute) {
          out.append(c == '"' ? "&quot;" : c == '\n' ? "&#10;" : "&#9;");
          break;
        }
        out.push_back(c);
        break;
      case '\r':
        out.append("&#13;");
        break;
      default:
        out.push_back(c);
    }
  }
}

struct FreeDoc {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct FreeText {
  void operator()(xmlChar* s) const { xmlFree(s); }
};

// Only the given bytes are read: no network, no external DTD or entities,
// entities left as references (never expanded), so that a declared one is
// seen and refused.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;

class Writer {
 public:
  explicit Writer(xmlDoc* doc) : doc_(doc) {}

  void element(const xmlNode* node, bool root) {
    const std::string_view ns = ns_of(node->ns);
    const std::string_view name = view(node->name);
    if ((!ns.empty() && ns != kSvgNs) || !among(kElements, name)) return;
    if (name == "style") {
      const std::unique_ptr<xmlChar, FreeText> css(xmlNodeGetContent(node));
      if (!inert_css(view(css.get()))) return;
    }
    out_.append("<").append(name);
    if (root) out_.append(" xmlns=\"").append(kSvgNs).append("\" xmlns:xlink=\"").append(kXlinkNs).append("\"");
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) attribute(a);
    const bool text_allowed = among(kTextElements, name);
    std::string inner;
    inner.swap(out_);
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
      switch (c->type) {
        case XML_ELEMENT_NODE:
          element(c, false);
          break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
          if (text_allowed) append_escaped(out_, view(c->content), false);
          break;
        case XML_ENTITY_REF_NODE:
          entities_ = true;
          break;
        default:
          break;
      }
    }
    inner.swap(out_);
    if (inner.empty()) {
      out_.append("/>");
    } else {
      out_.append(">").append(inner).append("</").append(name).append(">");
    }
  }

  bool saw_entities() const { return entities_; }
  std::string take() { return std::move(out_); }

 private:
  void attribute(const xmlAttr* a) {
    const std::string_view ns = ns_of(a->ns);
    const std::string_view name = view(a->name);
    std::string written;
    if (ns.empty()) {
      written = name;
    } else if (ns == kXlinkNs && name == "href") {
      written = "xlink:href";
    } else if (ns == kXmlNs && (name == "space" || name == "lang")) {
      written = "xml:" + std::string(name);
    } else {
      return;
    }
    const bool href = name == "href";
    if (ns.empty() && !href && !among(kAttributes, name)) return;
    const std::unique_ptr<xmlChar, FreeText> value(xmlNodeListGetString(doc_, a->children, 1));
    std::string_view v = view(value.get());
    if (href) {
      // A reference within the picture (a gradient, a symbol to reuse).
      v = trim_view(v);
      if (!v.starts_with('#') || !inert_css(v)) return;
    } else if (!inert_css(v)) {
      return;
    }
    out_.append(" ").append(written).append("=\"");
    append_escaped(out_, v, true);
    out_.append("\"");
  }

  xmlDoc* doc_;
  std::string out_;
  bool entities_ = false;
};

bool declares_entities(const xmlDoc* doc) {
  for (const xmlDtd* dtd : {doc->intSubset, doc->extSubset}) {
    if (dtd == nullptr) continue;
    if (dtd->entities != nullptr || dtd->pentities != nullptr) return true;
    for (const xmlNode* c = dtd->children; c != nullptr; c = c->next) {
      if (c->type == XML_ENTITY_DECL) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> safe_svg(std::string_view bytes, std::string& why) {
  static std::once_flag init;
  std::call_once(init, xmlInitParser);
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    why = "the SVG is too large";
    return std::nullopt;
  }
  QuietLibxml quiet;
  const std::unique_ptr<xmlDoc, FreeDoc> doc(
      xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, kParseOptions));
  if (doc == nullptr) {
    why = "the SVG is not well-formed XML";
    return std::nullopt;
  }
  if (declares_entities(doc.get())) {
    why = "the SVG declares entities";
    return std::nullopt;
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  const std::string_view ns = root == nullptr ? std::string_view() : ns_of(root->ns);
  if (root == nullptr || view(root->name) != "svg" || (!ns.empty() && ns != kSvgNs)) {
    why = "the file is not an SVG drawing";
    return std::nullopt;
  }
  Writer writer(doc.get());
  writer.element(root, true);
  if (writer.saw_entities()) {
    why = "the SVG declares entities";
    return std::nullopt;
  }
  return writer.take() + "\n";
}

}  // namespace quorvel
