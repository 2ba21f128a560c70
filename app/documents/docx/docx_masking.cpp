// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_masking.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/text.h"
#include "documents/docx/docx_bookmarks.h"
#include "documents/docx/docx_document.h"
#include "documents/docx/docx_embedded.h"
#include "documents/docx/docx_inventory.h"
#include "documents/docx/docx_link_target.h"
#include "documents/docx/docx_package.h"
#include "documents/docx/docx_properties.h"
#include "documents/docx/docx_relationships.h"
#include "documents/docx/docx_word_names.h"
#include "documents/docx/docx_xml_part.h"
#include "documents/piece_place.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDefaultMainPart = "word/document.xml";
constexpr std::string_view kPackageRelationships = "_rels/.rels";
constexpr std::string_view kMainPartTypes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument",  // Strict
};

// Blank pictures of one white pixel, put in place of the thumbnail (a picture of the first page).
constexpr char kBlankJpeg[] =
    "\xFF\xD8\xFF\xE0\x00\x10\x4A\x46\x49\x46\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xDB\x00"
    "\x43\x00\x08\x06\x06\x07\x06\x05\x08\x07\x07\x07\x09\x09\x08\x0A\x0C\x14\x0D\x0C\x0B\x0B\x0C"
    "\x19\x12\x13\x0F\x14\x1D\x1A\x1F\x1E\x1D\x1A\x1C\x1C\x20\x24\x2E\x27\x20\x22\x2C\x23\x1C\x1C"
    "\x28\x37\x29\x2C\x30\x31\x34\x34\x34\x1F\x27\x39\x3D\x38\x32\x3C\x2E\x33\x34\x32\xFF\xDB\x00"
    "\x43\x01\x09\x09\x09\x0C\x0B\x0C\x18\x0D\x0D\x18\x32\x21\x1C\x21\x32\x32\x32\x32\x32\x32\x32"
    "\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32"
    "\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\x32\xFF\xC0\x00"
    "\x11\x08\x00\x01\x00\x01\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xFF\xC4\x00\x15\x00\x01\x01"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x07\xFF\xC4\x00\x14\x10\x01\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xC4\x00\x14\x01\x01\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xC4\x00\x14\x11\x01\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03"
    "\x11\x00\x3F\x00\xBF\x80\x0F\xFF\xD9";
constexpr char kBlankPng[] =
    "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00"
    "\x01\x08\x02\x00\x00\x00\x90\x77\x53\xDE\x00\x00\x00\x0C\x49\x44\x41\x54\x78\xDA\x63\xF8\xFF"
    "\xFF\x3F\x00\x05\xFE\x02\xFE\x33\x12\x95\x14\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82";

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
    {"comments", DocxPlace::kComments},   {"glossaryDocument", DocxPlace::kGlossary},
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
    // LibreOffice writes this one, with a lower-case "d", and Word reads it.
    {"http://schemas.openxmlformats.org/officedocument/2006/relationships/metadata/"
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

bool is_xml_name(std::string_view name) {
  return name.size() > 4 && name.substr(name.size() - 4) == ".xml";
}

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
      note_piece_part(docx_place_key(place));
      return thorough_ ? masked(place, text) : scanned(place, text);
    };
    actions_.thorough = thorough_;
    actions_.mask = place_mask_;
    actions_.report = [this](DocxPlace place, std::u32string_view text) {
      if (scan_) found_[place] += scan_(text);
    };
    actions_.found = [this](DocxPlace place) {
      if (!thorough_) {
        ++found_[place];
      } else if (std::find(removed_.begin(), removed_.end(), docx_place_name(place)) ==
                 removed_.end()) {
        removed_.emplace_back(docx_place_name(place));
      }
    };
    actions_.unread = [this] { ++unread_; };
    actions_.unknown_attribute = [this](std::string_view value) {
      if (!scan_) return;
      // The same values come back thousands of times (fonts, sizes, styles): each is scanned once.
      auto [it, added] = scanned_values_.try_emplace(std::string(value), false);
      if (added) it->second = scan_(utf8_to_u32(value)) > 0;
      if (it->second) ++unread_;
    };
  }

  // Thorough mode, before anything else reads the stories: bookmarks whose names hold something
  // to mask get neutral names, in the main part `main` and the stories it relates to, with every
  // reference to them (see rename_bookmarks); the renamed parts are what the passes after read.
  void rename_bookmarks_of(const std::string& main, const DocxRelationships* main_links) {
    if (!thorough_) return;
    std::vector<std::string> names{main};
    for (const std::string_view base : kRelationshipTypeBases) {
      for (const StoryKind& kind : kStoryKinds) {
        // Building blocks are documents of their own, with bookmarks of their own.
        if (!main_links || kind.place == DocxPlace::kGlossary) continue;
        for (const std::string& target :
             main_links->internal_targets(std::string(base) + std::string(kind.name))) {
          const auto name = entry_for(package_, target);
          if (name && std::find(names.begin(), names.end(), *name) == names.end()) {
            names.push_back(*name);
          }
        }
      }
    }
    std::vector<std::unique_ptr<DocxXmlPart>> parts;
    std::vector<pugi::xml_node> roots;
    bool any = false;
    for (const std::string& name : names) {
      std::string bytes = package_.read(name);
      // Bookmarks, or fields that refer to one (REF, PAGEREF, NOTEREF in any letter case).
      for (const char* mark : {"bookmarkStart", "REF", "ref", "Ref"}) {
        any = any || bytes.find(mark) != std::string::npos;
      }
      parts.push_back(std::make_unique<DocxXmlPart>(std::move(bytes), name, package_.path()));
      roots.push_back(parts.back()->root());
    }
    if (!any) return;
    const std::vector<bool> changed = rename_bookmarks(roots, [this](std::u32string_view name) {
      return scan_ ? scan_(name) > 0 : !mask_(name).spans.empty();
    });
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (changed[i]) replacements_.insert_or_assign(names[i], parts[i]->xml());
    }
  }

  // A part as the passes so far left it.
  std::string source(const std::string& name) {
    const auto it = replacements_.find(name);
    return it != replacements_.end() ? it->second : package_.read(name);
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
    }
    // A part at its usual name is read whatever the links call it: a producer that spells the
    // relationship type its own way must not get its author and title past the masking.
    for (const PropertiesType& p : kPropertiesTypes) {
      const std::string usual(p.usual_name);
      const bool listed = std::any_of(parts.begin(), parts.end(),
                                      [&usual](const auto& part) { return part.first == usual; });
      if (!listed && package_.contains(usual)) parts.emplace_back(usual, p.kind);
    }
    for (const auto& [name, kind] : parts) {
      if (visited(name)) continue;
      const PropertyMask masking = [this](std::string_view property, std::u32string_view text) {
        // The creator and the last editor name a person by definition.
        if (property == "creator" || property == "lastModifiedBy") {
          return apply_spans(text, place_mask_(DocxPlace::kAuthors, text).spans);
        }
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

  // Every entry of the package by the inventory: what the passes before left of each XML part
  // (`written`, else the entry as stored) is walked for the places they do not cover, the
  // relationship parts last (they hold the targets of the clickable pictures the parts name);
  // the thumbnail is blanked; what the inventory does not know is counted.
  void inventory(const DocxReplacements& written) {
    if (const std::size_t comments = package_.comment_count(); comments && thorough_) {
      // Readers do not show them, but any zip tool lists them: the copy goes without.
      omit_.comments = true;
      removed_.emplace_back(comments == 1 ? "the zip comment" : "the zip comments");
    } else {
      unread_ += comments;
    }
    std::map<std::string, std::set<std::string>> link_ids;  // by relationship part
    std::vector<std::string> relationship_parts;
    for (const std::string& name : package_.entry_names()) {
      if (name.empty() || name.back() == '/') continue;  // a folder
      const DocxPartRole role = docx_part_role(name);
      switch (role) {
        case DocxPartRole::kPlain:
          // Pictures, fonts and the content types hold no text; styles, themes and numbering
          // are looked at for what the inventory does not know.
          if (!is_xml_name(name) || name == "[Content_Types].xml") continue;
          break;
        case DocxPartRole::kUnknown:
          ++unread_;
          continue;
        case DocxPartRole::kEmbedded:
          // Not read: thorough mode masks or removes them afterwards, a scan names them.
          if (thorough_) {
            embedded_.push_back(name);
          } else {
            ++found_[DocxPlace::kEmbedded];
          }
          continue;
        case DocxPartRole::kThumbnail:
          thumbnail(name);
          continue;
        case DocxPartRole::kRelationships:
          relationship_parts.push_back(name);
          continue;
        default:
          break;
      }
      actions_.link_ids_found = &link_ids[DocxRelationships::part_for(name)];
      walk(name, role, written);
    }
    actions_.link_ids_found = nullptr;
    for (const std::string& name : relationship_parts) {
      actions_.link_ids = &link_ids[name];
      walk(name, DocxPartRole::kRelationships, written);
    }
    actions_.link_ids = nullptr;
  }

  // Thorough mode: the embedded parts the inventory met, masked where they are text, else left
  // out with everything that points to them (see clear_embedded_parts).
  void embedded() {
    if (embedded_.empty()) return;
    const auto current = [this](const std::string& name) {
      const auto it = replacements_.find(name);
      return it != replacements_.end() ? it->second : package_.read(name);
    };
    const auto masking = [this](std::u32string_view text) {
      return apply_spans(text, place_mask_(DocxPlace::kEmbedded, text).spans);
    };
    for (std::string& line :
         clear_embedded_parts(package_, embedded_, current, masking, replacements_, omit_)) {
      removed_.push_back(std::move(line));
    }
  }

  const DocxOmissions& omissions() const { return omit_; }

  DocxLeaks leaks() const {
    DocxLeaks leaks;
    leaks.thorough = thorough_;
    for (const auto& [place, items] : found_) {
      if (items) leaks.places.emplace_back(place, items);
    }
    leaks.unreadable_parts = unreadable_;
    leaks.unread_items = unread_;
    leaks.removed = removed_;
    return leaks;
  }

 private:
  MaskedText masked(DocxPlace place, std::u32string_view text) {
    MaskedText out;
    if (place == DocxPlace::kAuthors) {
      // An author's name is a person's by definition, whatever the rules make of it. Each
      // person keeps a label of their own, so that readers still tell their changes apart.
      out.text = label(text);
      if (text != out.text) out.spans.push_back({0, text.size(), out.text, "author"});
    } else {
      out = mask_(text);
    }
    if (!out.spans.empty()) changed_ = true;
    return out;
  }

  MaskedText scanned(DocxPlace place, std::u32string_view text) {
    if (place == DocxPlace::kAuthors) {
      if (!is_blank(text)) ++found_[place];
    } else if (scan_) {
      found_[place] += scan_(text);
    }
    return MaskedText{std::u32string(text), {}};
  }

  void walk(const std::string& name, DocxPartRole role, const DocxReplacements& written) {
    const auto it = written.find(name);
    std::optional<DocxXmlPart> part;
    try {
      part.emplace(it != written.end() ? it->second : package_.read(name), name, package_.path());
    } catch (const std::runtime_error&) {
      if (thorough_) throw;
      if (std::find(unreadable_.begin(), unreadable_.end(), name) == unreadable_.end()) {
        unreadable_.push_back(name);
      }
      return;
    }
    if (apply_docx_inventory(part->root(), role, actions_) && thorough_) {
      replacements_.insert_or_assign(name, part->xml());
    }
  }

  // "作者1", "作者2", … in the order the names are met, the same for the same name.
  std::u32string label(std::u32string_view name) {
    if (is_blank(name)) return std::u32string(name);
    const auto [it, added] = labels_.try_emplace(std::u32string(name), labels_.size() + 1);
    return U"作者" + utf8_to_u32(std::to_string(it->second));
  }

  // A picture of the first page: in thorough mode replaced by a blank one of the same format.
  void thumbnail(const std::string& name) {
    if (!thorough_) {
      ++found_[DocxPlace::kThumbnail];
      return;
    }
    const std::string_view extension = std::string_view(name).substr(name.rfind('.') + 1);
    const bool jpeg =
        extension == "jpeg" || extension == "jpg" || extension == "JPEG" || extension == "JPG";
    replacements_.insert_or_assign(name, jpeg ? std::string(kBlankJpeg, sizeof kBlankJpeg - 1)
                                              : std::string(kBlankPng, sizeof kBlankPng - 1));
    removed_.emplace_back("the thumbnail");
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
      part.emplace(this->source(name), name, source);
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
    if (changed_) replacements_.insert_or_assign(name, part->xml());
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
  DocxInventoryActions actions_;
  std::size_t unread_ = 0;
  std::map<std::u32string, std::size_t> labels_;
  std::vector<std::string> removed_;
  std::vector<std::string> embedded_;
  DocxOmissions omit_;
  std::unordered_map<std::string, bool> scanned_values_;
};

}  // namespace

DocxLeaks mask_docx_file(const fs::path& input_path, const fs::path& output_path,
                         const PieceMask& mask, const DocxMaskOptions& options) {
  // The body's paragraphs are handed to the masking to keep; every other text is copied to it.
  const SpanMask mask_view = [&mask](std::u32string_view text) {
    return mask(std::u32string(text));
  };
  DocxPackage package(input_path);
  const std::string main = main_part(package, input_path);
  // The targets of the document's hyperlinks are in its relationships.
  const std::string links_part = DocxRelationships::part_for(main);
  std::optional<DocxRelationships> links;
  if (package.contains(links_part)) {
    links.emplace(package.read(links_part), links_part, main, input_path);
  }
  BeyondTheBody beyond(package, options, mask_view);
  beyond.rename_bookmarks_of(main, links ? &*links : nullptr);
  DocxDocument document(beyond.source(main), input_path, main);
  document.rewrite_paragraphs(mask, links ? &*links : nullptr);
  if (options.thorough || options.leak_scan) {
    beyond.main_part(document, links ? &*links : nullptr);
    if (links) {
      beyond.stories(*links);
      beyond.people(*links);
    }
    beyond.properties();
  }
  DocxReplacements& replacements = beyond.replacements();
  // A part whose text did not change goes out as it came in.
  if (document.changed()) replacements.insert_or_assign(main, document.xml());
  if (links && links->changed()) replacements.insert_or_assign(links_part, links->xml());
  beyond.inventory(replacements);
  beyond.embedded();
  // Entries are copied as stored; one that is already damaged must not pass as sound.
  package.verify_entries();
  package.save_with_replacement(output_path, replacements, beyond.omissions());
  DocxLeaks leaks = beyond.leaks();
  if (!options.thorough && !options.leak_scan) leaks.places.clear();
  return leaks;
}

}  // namespace velmora
