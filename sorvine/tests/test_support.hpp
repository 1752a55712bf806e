/*
 * Turns short RDF/XML fragments into datasets for the tests and holds the profile URIs and opening
 * document text they share. A test passes only the elements inside the root to the decoding
 * helper, which adds the root and its namespaces; the example dataset goes through the same path.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pelmost/rdf_reader.hpp"

namespace sorvine_test {

inline constexpr std::string_view kEqUri = "http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0";
inline constexpr std::string_view kSshUri = "http://iec.ch/TC57/ns/CIM/SteadyStateHypothesis-EU/3.0";
inline constexpr std::string_view kSvUri = "http://iec.ch/TC57/ns/CIM/StateVariables-EU/3.0";

// Ends in a newline, as kRdfLine does, so the two joined in this order form the opening lines of a
// document.
inline const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
inline const std::string kRdfLine =
    "<rdf:RDF xmlns:cim=\"http://iec.ch/TC57/CIM100#\" xmlns:dm=\"http://iec.ch/TC57/61970-552/DifferenceModel/1#\" "
    "xmlns:eu=\"http://iec.ch/TC57/CIM100-European#\" xmlns:md=\"http://iec.ch/TC57/61970-552/ModelDescription/1#\" "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";

// The body goes in as it stands, so it must be well-formed with its text already escaped. The root
// binds only cim, md and rdf; an element with the eu or dm prefix would have to bind it itself.
inline pelmost::CimDataset decode(const std::string& body) {
    pelmost::DecodeResult r = pelmost::decode_str(
        "<rdf:RDF xmlns:cim=\"http://iec.ch/TC57/CIM100#\" xmlns:md=\"http://iec.ch/TC57/61970-552/ModelDescription/1#\" "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
        body + "</rdf:RDF>");
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and this function
    // must return a dataset.
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? std::move(*r) : pelmost::CimDataset{};
}

// The four-object equipment dataset used by the layout examples.
inline pelmost::CimDataset example_dataset() {
    // The references form a chain: t1 points to line1 and line1 to bv400, each as "#" plus the
    // rdf:ID, so an ID and the references to it must change together. The header is one of the
    // four objects.
    return decode(
        "<md:FullModel rdf:about=\"hdr\"><md:Model.created>2021-01-01T00:00:00Z</md:Model.created>"
        "<md:Model.scenarioTime>2021-01-01T01:00:00Z</md:Model.scenarioTime>"
        "<md:Model.profile>" +
        std::string(kEqUri) +
        "</md:Model.profile></md:FullModel>"
        "<cim:BaseVoltage rdf:ID=\"bv400\"><cim:IdentifiedObject.name>400 kV</cim:IdentifiedObject.name>"
        "<cim:BaseVoltage.nominalVoltage>400</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>"
        "<cim:ACLineSegment rdf:ID=\"line1\"><cim:IdentifiedObject.name>L1</cim:IdentifiedObject.name>"
        "<cim:ConductingEquipment.BaseVoltage rdf:resource=\"#bv400\"/><cim:ACLineSegment.r>0.1</cim:ACLineSegment.r>"
        "</cim:ACLineSegment>"
        "<cim:Terminal rdf:ID=\"t1\"><cim:Terminal.ConductingEquipment rdf:resource=\"#line1\"/>"
        "<cim:ACDCTerminal.sequenceNumber>1</cim:ACDCTerminal.sequenceNumber>"
        "<cim:ACDCTerminal.connected>true</cim:ACDCTerminal.connected></cim:Terminal>");
}

}  // namespace sorvine_test
