#pragma once

#include <string_view>

// In which namespace the schema's tables put each of its names: a class (TYPE_NS), a property
// (ATTR_RDF), and the value of a property that names an enumeration literal. A name is the
// schema's only in that namespace; read in any other, it is a name the schema does not know.
namespace morvane {

// The namespace IRI the schema gives a class name ("BoundaryPoint": the eu namespace) or an
// attribute key ("IdentifiedObject.shortName": eu, "Statements.subject": RDF's); empty for a
// name it does not know.
std::string_view schema_namespace_of(std::string_view name);

// Whether a name read in the namespace ns is the schema's name there: its class or property in
// the namespace the schema gives it. A name the schema does not know counts as the schema's in
// the CIM namespace only (where the writer and SPARQL put such a name back). One class is also
// read where the public boundary sets write it: EnergySchedulingType in the eu namespace (the
// schema's namespace for it is cim). One look-up in the schema's name table (schema_names()).
bool schema_name_in(std::string_view name, std::string_view ns);

// Whether the value of key that names the literal fragment in the CIM namespace (an
// rdf:resource "<CIM namespace>fragment") is the schema's literal there, or no enumeration literal
// at all: enumeration_namespace_of(key, fragment) is empty or the CIM namespace. Cheap for
// nearly every pair: only the few enumerations and member classes the schema puts in other
// namespaces are looked up.
bool enumeration_literal_in_cim(std::string_view key, std::string_view fragment);

// The namespace the schema names the literals of the enumeration a property's value (an
// rdf:resource, its fragment `fragment`) is a literal of: for an enumeration property (ATTR_RDF
// kind Enum), the row's enumeration namespace; for a reference property whose value names a
// member of a class of TYPE_NS that holds nothing but its members (LimitKind.patl,
// SVCControlMode.reactivePower), that class's namespace. Empty when the value names no
// enumeration literal (a reference to an object).
std::string_view enumeration_namespace_of(std::string_view key, std::string_view fragment);

// Whether a namespace IRI names CIM but is none of the schema's namespaces (another version's,
// "http://iec.ch/TC57/2013/CIM-schema-cim16#"): a file that names it is no file of this schema.
bool other_cim_namespace(std::string_view uri);

}  // namespace morvane
