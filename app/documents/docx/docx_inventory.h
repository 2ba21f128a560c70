// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "documents/docx/docx_story.h"
#include "documents/text_mask.h"

namespace velmora {

// What is done with a place of a .docx package that can carry text a person or a program can read.
enum class DocxAction {
  kParagraph,  // read as a paragraph's text (see DocxParagraph) and masked with it
  kMask,       // put through the masking on its own
  kAnonymise,  // names a person by definition: becomes "作者1", "作者2", … per distinct person
  kRemove,     // emptied, or the part replaced by a blank one
  kReport,     // left as it is and looked at: what the masking would change is named in the report
  kKeep,       // written by the program, not a person (counts, dates, versions): left as it is
};

// One row of the inventory: an element's character data (`attribute` empty) or one of its
// attributes, known by local names (prefixes differ between writers; the local names of the
// schemas involved do not clash where it matters). `element` "*" stands for any element.
struct DocxInventoryEntry {
  std::string_view element;
  std::string_view attribute;
  DocxAction action;
  DocxPlace place;
};

// What a part of the package is, by its name or the type of the relationship that reaches it.
enum class DocxPartRole {
  kStory,       // paragraphs of WordprocessingML (document, headers, notes, comments, glossary)
  kMarkup,      // other XML whose places the inventory lists (settings, people, charts, SmartArt)
  kProperties,  // core, extended and custom properties (see mask_properties)
  kBoundData,   // custom XML items: the values data-bound content controls are filled from
  kThumbnail,   // a picture of the first page
  kRelationships,
  kPlain,     // no text of the document: styles, themes, fonts, pictures, content types
  kEmbedded,  // embedded objects, packages and alternative-format chunks, which are not read
  kUnknown,
};

struct DocxPartEntry {
  std::string_view pattern;  // an entry name, "*" matching any run of characters
  DocxPartRole role;
};

// The inventory: every element and attribute that can carry readable text, with its action; and
// every kind of part, by name.
std::span<const DocxInventoryEntry> docx_inventory();
std::span<const DocxPartEntry> docx_part_inventory();

// The inventory's row for the character data (`attribute` empty) or an attribute of an element
// with these local names, or null when the inventory does not know it.
const DocxInventoryEntry* docx_inventory_find(std::string_view element, std::string_view attribute);
// Whether an attribute the inventory does not list (by local names) may hold text a person wrote:
// false for those whose schema type is a hexadecimal number, an id, a GUID or a reference to a
// relationship (revision marks, paragraph ids, colours, r:id), and for ASCII values without an
// "@" or a run of six digits (enumerations, style and font names, measures); true for the rest,
// whose values are worth a scan.
bool docx_attribute_holds_text(std::string_view element, std::string_view attribute,
                               std::string_view value);
// The role of the entry `name` of a package.
DocxPartRole docx_part_role(std::string_view name);

// What the walk of a part does with each place it meets.
struct DocxInventoryActions {
  bool thorough = false;
  // Masking, told where the text sits; in a scan it counts and returns no spans.
  DocxPlaceMask mask;
  // A place that is only looked at: counts what the masking would change.
  std::function<void(DocxPlace, std::u32string_view)> report;
  // A place that thorough mode removed, or would remove in a scan.
  std::function<void(DocxPlace)> found;
  // Character data in an element the inventory does not know.
  std::function<void()> unread;
  // The value of an attribute the inventory does not list and that may hold readable text (see
  // docx_attribute_holds_text); may be empty.
  std::function<void(std::string_view)> unknown_attribute;
  // Where a part's walk puts the relationship ids of its clickable pictures (may be null), and
  // which ids the walk of a relationship part masks the external targets of (may be null).
  std::set<std::string>* link_ids_found = nullptr;
  const std::set<std::string>* link_ids = nullptr;
};

// Walks every element of a part of role `role` under `root` and carries out the inventory's
// actions on what it finds (in thorough mode; otherwise it only counts); the paragraph text that
// DocxDocument and DocxStory read is left to them, but text inside a paragraph that they do not
// read (phonetic guides, alternate content) is masked here, piece by piece. Returns whether the
// tree changed. Passes on what the actions throw.
bool apply_docx_inventory(pugi::xml_node root, DocxPartRole role, const DocxInventoryActions& act);

}  // namespace velmora
