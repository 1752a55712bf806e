#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pelmost/cim_dataset.hpp"

namespace quarnel {

// Base IRI of objects whose mRID is neither an absolute IRI nor a UUID.
inline constexpr std::string_view ID_BASE = "http://velkar.example/id/";

// The subject IRI of the object with this mRID: the mRID itself when it is an absolute IRI,
// "urn:uuid:" and the UUID when it is one (after at most one leading "_"), else ID_BASE + mRID.
std::string mrid_to_iri(std::string_view mrid);

// The IRI a reference value names: the object's IRI when the value is an mRID of the dataset,
// the class namespace + value for "Class.member" values of a known class, else mrid_to_iri.
std::string reference_iri(std::string_view value, const pelmost::CimDataset& dataset);

// The namespace IRI of a class of the schema, or nothing.
std::optional<std::string_view> type_namespace(std::string_view class_name);

}  // namespace quarnel
