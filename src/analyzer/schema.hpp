#pragma once
// Reading GSettings schema files (`*.gschema.xml`): the `schema` elements a
// file declares, with their `id` and `path` attributes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

struct SchemaElement {
    std::string id;    // empty when the attribute is absent
    std::string path;  // empty when the attribute is absent
    bool operator==(const SchemaElement&) const = default;
};

// Elements nested deeper than this end the parse of a schema file; real
// schema files are a handful of levels deep.
inline constexpr int MAX_SCHEMA_XML_DEPTH = 256;
// Entity declarations beyond this many end the parse; real schema files
// declare none or a few, and each one may nest a further entity expansion.
inline constexpr int MAX_SCHEMA_XML_ENTITIES = 64;

// Every element named `schema` without a namespace below the root element,
// at any depth, in document order. The document is read from memory as UTF-8
// whatever it declares, with namespaces processed. Absent when the document
// is not well-formed XML, or when the parse was refused: a reference to an
// external or undeclared entity (nothing is ever fetched), an entity
// expansion that grows the document far beyond its size, more than
// MAX_SCHEMA_XML_ENTITIES entity declarations, or elements nested deeper than
// MAX_SCHEMA_XML_DEPTH.
std::optional<std::vector<SchemaElement>> read_schema_elements(std::string_view xml);

}  // namespace tolvar
