#include "analyzer/schema.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>

// The library is built with DTD support, which brings the limits on entity
// expansion set below; its header declares their setters only when asked to.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

static_assert(XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 4),
              "expat 2.4 or later is needed for its limits on entity expansion");

namespace tolvar {

namespace {

// Separates a namespace from the local name of an element or attribute; a
// name without a namespace arrives without it.
constexpr XML_Char NAMESPACE_SEPARATOR = '}';

// Expansion may grow a document to this many bytes before its ratio to the
// document's own size is checked, and at most to this ratio afterwards.
constexpr unsigned long long EXPANSION_CHECK_AFTER_BYTES = 1024 * 1024;
constexpr float MAX_EXPANSION_RATIO = 100.0f;

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree>;

struct SchemaReader {
    XML_Parser parser = nullptr;
    int depth = 0;  // of the element being read, the root being 1
    int entity_declarations = 0;
    std::vector<SchemaElement> schemas;

    void stop() { XML_StopParser(parser, XML_FALSE); }
};

SchemaReader& reader_of(void* data) { return *static_cast<SchemaReader*>(data); }

void XMLCALL start_element(void* data, const XML_Char* name, const XML_Char** attributes) {
    SchemaReader& reader = reader_of(data);
    if (++reader.depth > MAX_SCHEMA_XML_DEPTH) return reader.stop();
    if (reader.depth == 1 || std::strcmp(name, "schema") != 0) return;
    SchemaElement schema;
    for (const XML_Char** at = attributes; at[0]; at += 2) {
        if (std::strcmp(at[0], "id") == 0) schema.id = at[1];
        if (std::strcmp(at[0], "path") == 0) schema.path = at[1];
    }
    reader.schemas.push_back(std::move(schema));
}

void XMLCALL end_element(void* data, const XML_Char*) { --reader_of(data).depth; }

// Each declared entity may nest one more expansion into the others, and the
// library expands nested entities by recursion.
void XMLCALL entity_declaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                const XML_Char*, const XML_Char*, const XML_Char*) {
    SchemaReader& reader = reader_of(data);
    if (++reader.entity_declarations > MAX_SCHEMA_XML_ENTITIES) reader.stop();
}

// A reference the document cannot resolve itself (an entity of an external
// DTD that is never read) ends the parse as an undefined entity does.
void XMLCALL skipped_entity(void* data, const XML_Char*, int) { reader_of(data).stop(); }

// External entities are never fetched: a reference to one ends the parse.
int XMLCALL refuse_external_entity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    return XML_STATUS_ERROR;
}

}  // namespace

std::optional<std::vector<SchemaElement>> read_schema_elements(std::string_view xml) {
    // Naming the encoding makes the parser read UTF-8 whatever the document declares.
    Parser parser(XML_ParserCreateNS("UTF-8", NAMESPACE_SEPARATOR));
    if (!parser) throw std::bad_alloc();
    SchemaReader reader;
    reader.parser = parser.get();
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(parser.get(), start_element, end_element);
    XML_SetEntityDeclHandler(parser.get(), entity_declaration);
    XML_SetSkippedEntityHandler(parser.get(), skipped_entity);
    XML_SetExternalEntityRefHandler(parser.get(), refuse_external_entity);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    if (!XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), MAX_EXPANSION_RATIO) ||
        !XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), EXPANSION_CHECK_AFTER_BYTES))
        throw std::logic_error("the XML parser refused its limits on entity expansion");

    // The parser takes at most INT_MAX bytes a call.
    do {
        const std::size_t chunk = std::min<std::size_t>(xml.size(), INT_MAX);
        const bool last = chunk == xml.size();
        if (XML_Parse(parser.get(), xml.data(), static_cast<int>(chunk), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK)
            return std::nullopt;
        xml.remove_prefix(chunk);
    } while (!xml.empty());
    return std::move(reader.schemas);
}

}  // namespace tolvar
