#pragma once

// The compiled tables of the simple checks: one row per check, one table per module, in the
// driver's call order. The rows come from simple/data/*.tsv through the build's generator;
// the engine (simple/engine.hpp) is the only code that reads them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace dravelin::simple {

enum class CheckKind : std::uint8_t {
    RequiredAttribute,
    RequiredAssociation,
    MaxCountAttribute,
    MaxCountAssociation,
    MinCountAttribute,
    MinCountAssociation,
    ValueTypeClasses,  // the referenced object's class is one of a list
    ValueTypeClass,    // the referenced object's class is one expected class
    Enumeration,
    Lexical,
    Compound,  // a reference (or a path of references) reaches an object of the expected class
};

enum class LexicalRule : std::uint8_t { None, DateTime, MonthDay, NonBlankText, NonBlankItems };

using Steps = std::span<const std::string_view>;

struct CheckRow {
    std::string_view name;          // the check's name (naming rule of the generator)
    std::string_view target_class;  // the class list visited; the class_ of findings
    std::string_view property;      // attribute key; for a path check its first step
    Steps steps;                    // further path steps ("Class.attribute"), usually none
    CheckKind kind;
    LexicalRule lexical;
    std::string_view expected;  // ValueTypeClass, Compound: the class with its prefix ("cim:Diagram")
    // ValueTypeClasses: the class names; ValueTypeClass: further classes accepted besides the
    // expected one (rarely any); Enumeration: the "Type.literal" texts.
    Steps allowed;
    std::string_view rule_id;
};

struct ModuleTable {
    std::string_view module;   // "generated_p61970_600_2_equipment_ap_con_simple_shacl"
    std::string_view profile;  // "EQ"; "FH" for the model header
    std::string_view prefix;   // the module's rule prefix
    std::span<const CheckRow> rows;
};

// The modules in the order of the generated table.
enum class SimpleModule : std::uint8_t {
    Header,
    DiagramLayout,
    Topology,
    StateVariables,
    GeographicalLocation,
    EquipmentBoundary,
    Equipment,
    SteadyStateHypothesis,
    Operation,
    ShortCircuit,
    Dynamics,
};
inline constexpr std::size_t kModuleCount = 11;

extern const ModuleTable kModuleTables[kModuleCount];

inline const ModuleTable& module_table(SimpleModule module) { return kModuleTables[static_cast<std::size_t>(module)]; }

}  // namespace dravelin::simple
