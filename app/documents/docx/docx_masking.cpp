#include "documents/docx/docx_masking.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/text.h"
#include "documents/docx/docx_document.h"
#include "documents/docx/docx_link_target.h"
#include "documents/docx/docx_package.h"
#include "documents/docx/docx_properties.h"
#include "documents/docx/docx_relationships.h"
#include "documents/docx/docx_word_names.h"
#include "documents/docx/docx_xml_part.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDefaultMainPart = "word/document.xml";
constexpr std::string_view kPackageRelationships = "_rels/.rels";
constexpr std::string_view kMainPartTypes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument",  // Strict
};

// The main document part is whatever the package's officeDocument relationship points to (Word
// Online writes word/document22.xml, for one). A package without relationships is read the way
// most are laid out.
std::string main_part(DocxPackage& package, const fs::path& input) {
  if (!package.contains(kPackageRelationships)) return std::string(kDefaultMainPart);
  const DocxRelationships relationships(package.read(kPackageRelationships),
                                        std::string(kPackageRelationships), "", input);
  for (const std::string_view type : kMainPartTypes) {
    if (const auto target = relationships.internal_target(type)) {
      // Part names may reach the relationship percent-encoded.
      if (!package.contains(*target) && package.contains(percent_decoded(*target))) {
        return percent_decoded(*target);
      }
      return *target;
    }
  }
  return std::string(kDefaultMainPart);
}

// The parts of the main document that hold paragraphs of their own, by relationship type.
struct StoryKind {
  std::string_view name;  // the relationship type after its namespace
  DocxPlace place;
};
constexpr StoryKind kStoryKinds[] = {
    {"header", DocxPlace::kHeaders},      {"footer", DocxPlace::kFooters},
    {"footnotes", DocxPlace::kFootnotes}, {"endnotes", DocxPlace::kEndnotes},
    {"comments", DocxPlace::kComments},
};
constexpr std::string_view kRelationshipTypeBases[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/",  // Strict
};

// Word's list of the people who wrote comments: their names and the accounts they signed in with.
constexpr std::string_view kPeopleType =
    "http://schemas.microsoft.com/office/2011/relationships/people";
constexpr std::string_view kPeopleAttributes[] = {"author", "userId"};

std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The document-properties parts, by relationship type of the package.
struct PropertiesType {
  std::string_view type;
  PropertiesKind kind;
  std::string_view usual_name;  // where a package without relationships keeps it
};
constexpr PropertiesType kPropertiesTypes[] = {
    {"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
     PropertiesKind::kCore, "docProps/core.xml"},
    {"http://schemas.openxmlformats.org/officeDocument/2006/relationships/metadata/"
     "core-properties",
     PropertiesKind::kCore, "docProps/core.xml"},
    {"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties",
     PropertiesKind::kExtended, "docProps/app.xml"},
    {"http://purl.oclc.org/ooxml/officeDocument/relationships/extendedProperties",
     PropertiesKind::kExtended, "docProps/app.xml"},
    {"http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties",
     PropertiesKind::kCustom, "docProps/custom.xml"},
    {"http://purl.oclc.org/ooxml/officeDocument/relationships/customProperties",
     PropertiesKind::kCustom, "docProps/custom.xml"},
};

// The entry a relationship target names, when the package holds it.
std::optional<std::string> entry_for(const DocxPackage& package, const std::string& target) {
  if (package.contains(target)) return target;
  const std::string decoded = percent_decoded(target);
  if (package.contains(decoded)) return decoded;
  return std::nullopt;  // a dangling relationship: there is no text to mask
}

// The parts beyond the main document's body, visited once each, either masked (thorough mode) or
// scanned (the leak report). A scan changes nothing: its masking hands every text back as it was.
class BeyondTheBody {
 public:
  BeyondTheBody(DocxPackage& package, const DocxMaskOptions& options, const SpanMask& mask)
      : package_(package), thorough_(options.thorough), mask_(mask), scan_(options.leak_scan) {
    place_mask_ = [this](DocxPlace place, std::u32string_view text) {
      return thorough_ ? masked(place, text) : scanned(place, text);
    };
  }

  void main_part(DocxDocument& document, DocxRelationships* links) {
    document.rewrite_beyond_body(place_mask_, links);
  }

  void stories(const DocxRelationships& main_links) {
    for (const std::string_view base : kRelationshipTypeBases) {
      for (const StoryKind& kind : kStoryKinds) {
        const std::string type = std::string(base) + std::string(kind.name);
        for (const std::string& target : main_links.internal_targets(type)) {
          if (const auto name = entry_for(package_, target)) story(*name, kind.place);
        }
      }
    }
  }

  void people(const DocxRelationships& main_links) {
    for (const std::string& target : main_links.internal_targets(kPeopleType)) {
      const auto name = entry_for(package_, target);
      if (!name || visited(*name)) continue;
      std::optional<DocxXmlPart> part;
      try {
        part.emplace(package_.read(*name), *name, package_.path());
      } catch (const std::runtime_error&) {
        if (thorough_) throw;
        unreadable_.push_back(*name);
        continue;
      }
      changed_ = false;
      std::vector<pugi::xml_node> pending{part->root()};
      while (!pending.empty()) {
        const pugi::xml_node node = pending.back();
        pending.pop_back();
        for (pugi::xml_attribute attribute : node.attributes()) {
          const std::string_view local = local_name(attribute.name());
          if (std::find(std::begin(kPeopleAttributes), std::end(kPeopleAttributes), local) ==
                  std::end(kPeopleAttributes) ||
              !*attribute.value()) {
            continue;
          }
          const std::u32string before = utf8_to_u32(attribute.value());
          const MaskedText after = place_mask_(DocxPlace::kAuthors, before);
          if (!after.spans.empty()) {
            attribute.set_value(
                DocxXmlPart::text_for_xml(apply_spans(before, after.spans)).c_str());
          }
        }
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
          if (child.type() == pugi::node_element) pending.push_back(child);
        }
      }
      if (thorough_ && changed_) replacements_.emplace(*name, part->xml());
    }
  }

  void properties() {
    std::vector<std::pair<std::string, PropertiesKind>> parts;
    const std::string package_links(DocxRelationships::part_for(""));
    if (package_.contains(package_links)) {
      const DocxRelationships relationships(package_.read(package_links), package_links, "",
                                            package_.path());
      for (const PropertiesType& p : kPropertiesTypes) {
        for (const std::string& target : relationships.internal_targets(p.type)) {
          if (const auto name = entry_for(package_, target)) parts.emplace_back(*name, p.kind);
        }
      }
    } else {
      for (const PropertiesType& p : kPropertiesTypes) {
        if (package_.contains(p.usual_name)) parts.emplace_back(p.usual_name, p.kind);
      }
    }
    for (const auto& [name, kind] : parts) {
      if (visited(name)) continue;
      const TextMask masking = [this](std::u32string_view text) {
        return apply_spans(text, place_mask_(DocxPlace::kProperties, text).spans);
      };
      if (thorough_) {
        MaskedProperties result = mask_properties(kind, name, package_.read(name), masking);
        if (result.changed) replacements_.emplace(name, std::move(result.xml));
        continue;
      }
      try {
        mask_properties(kind, name, package_.read(name), masking);
      } catch (const std::runtime_error&) {
        // Only the scan could not look; the part is copied as it was, as it always is.
        unreadable_.push_back(name);
      }
    }
  }

  DocxReplacements& replacements() { return replacements_; }

  DocxLeaks leaks() const {
    DocxLeaks leaks;
    for (const auto& [place, items] : found_) {
      if (items) leaks.places.emplace_back(place, items);
    }
    leaks.unreadable_parts = unreadable_;
    return leaks;
  }

 private:
  MaskedText masked(DocxPlace place, std::u32string_view text) {
    MaskedText out;
    if (place == DocxPlace::kAuthors) {
      // An author's name is a person's by definition, whatever the rules make of it.
      out.text = U"***";
      if (text != out.text) out.spans.push_back({0, text.size(), out.text, "author"});
    } else {
      out = mask_(text);
    }
    if (!out.spans.empty()) changed_ = true;
    return out;
  }

  MaskedText scanned(DocxPlace place, std::u32string_view text) {
    if (scan_) found_[place] += scan_(text);
    return MaskedText{std::u32string(text), {}};
  }

  // True when `name` was met before; a part that two relationships name is visited once.
  bool visited(const std::string& name) { return !seen_.insert(name).second; }

  void story(const std::string& name, DocxPlace place) {
    if (visited(name)) return;
    const fs::path& source = package_.path();
    const std::string links_name = DocxRelationships::part_for(name);
    std::optional<DocxXmlPart> part;
    std::optional<DocxRelationships> links;
    try {
      part.emplace(package_.read(name), name, source);
      if (package_.contains(links_name)) {
        links.emplace(package_.read(links_name), links_name, name, source);
      }
    } catch (const std::runtime_error&) {
      // What thorough mode cannot read fails the file; a scan only says it could not look.
      if (thorough_) throw;
      unreadable_.push_back(name);
      return;
    }
    const DocxWordNames w(part->root());
    changed_ = false;
    DocxStory(w, part->root(), place).rewrite(place_mask_, links ? &*links : nullptr);
    if (!thorough_) return;
    if (changed_) replacements_.emplace(name, part->xml());
    if (links && links->changed()) replacements_.emplace(links_name, links->xml());
  }

  DocxPackage& package_;
  bool thorough_;
  const SpanMask& mask_;
  const std::function<std::size_t(std::u32string_view)>& scan_;
  DocxPlaceMask place_mask_;
  DocxReplacements replacements_;
  std::set<std::string> seen_;
  std::map<DocxPlace, std::size_t> found_;
  std::vector<std::string> unreadable_;
  bool changed_ = false;
};

}  // namespace

DocxLeaks mask_docx_file(const fs::path& input_path, const fs::path& output_path,
                         const SpanMask& mask, const DocxMaskOptions& options) {
  DocxPackage package(input_path);
  const std::string main = main_part(package, input_path);
  DocxDocument document(package.read(main), input_path, main);
  // The targets of the document's hyperlinks are in its relationships.
  const std::string links_part = DocxRelationships::part_for(main);
  std::optional<DocxRelationships> links;
  if (package.contains(links_part)) {
    links.emplace(package.read(links_part), links_part, main, input_path);
  }
  document.rewrite_paragraphs(mask, links ? &*links : nullptr);
  BeyondTheBody beyond(package, options, mask);
  if (options.thorough || options.leak_scan) {
    beyond.main_part(document, links ? &*links : nullptr);
    if (links) {
      beyond.stories(*links);
      beyond.people(*links);
    }
    beyond.properties();
  }
  // Entries are copied as stored; one that is already damaged must not pass as sound.
  package.verify_entries();
  DocxReplacements replacements = std::move(beyond.replacements());
  replacements.insert_or_assign(main, document.xml());
  if (links && links->changed()) replacements.insert_or_assign(links_part, links->xml());
  package.save_with_replacement(output_path, replacements);
  return options.thorough ? DocxLeaks{} : beyond.leaks();
}

}  // namespace velmora
