#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pelmost/cim_dataset.hpp"

namespace quarnel {

// Base IRI of objects whose mRID is neither an absolute IRI nor a UUID.
inline constexpr std::string_view ID_BASE = "http://velkar.example/id/";

// The subject IRI of the object with this key (its mRID as the dataset calls it): the key itself
// when it is an absolute IRI, "urn:uuid:" and the UUID when it is one (after at most one leading
// "_"), else ID_BASE + key, the key escaped (append_escaped_key) when ID_BASE + key would be no
// IRI as it stands (a key holding a space, say, which an assignment refuses, but which an rdf:about
// read against an xml:base that is no IRI gives, as may a dataset made in code). Every key, so
// every object, has an IRI a query can name.
std::string mrid_to_iri(std::string_view mrid);
// Appends key with every byte but the letters, digits and "-._~!$&'()*+,;=:@/" of ASCII written as
// '%' and two upper-case hexadecimal digits ("a b%" gives "a%20b%25", "é" gives "%C3%A9"), which
// a percent-decoding of the text undoes exactly.
void append_escaped_key(std::string& out, std::string_view key);

// The IRI a reference value names: the object's IRI when the value is an mRID of the dataset,
// the class namespace + value for "Class.member" values of a known class, else mrid_to_iri.
std::string reference_iri(std::string_view value, const pelmost::CimDataset& dataset);

// The namespace IRI of a class of the schema, or nothing.
std::optional<std::string_view> type_namespace(std::string_view class_name);

}  // namespace quarnel
