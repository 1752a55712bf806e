// Diagram-layout rule: a diagram object depicts a network object, never a piece of the layout.
#include <string>
#include <string_view>

#include "dravelin/modules.hpp"
#include "dravelin/rules/rule_toolkit.hpp"
#include "morvane/classes/diagram_object.hpp"
#include "morvane/classes/text_diagram_object.hpp"

namespace dravelin::rules::diagram_layout {

namespace {

// The match is on the exact class name, so a class derived from one of these is caught only if its
// own name is listed. validate spells out the same six names in its message, so a change here
// needs one there.
bool layout_class(std::string_view class_name) {
    for (std::string_view layout :
         {"Diagram", "DiagramStyle", "DiagramObject", "VisibilityLayer", "TextDiagramObject", "DiagramObjectStyle"}) {
        if (class_name == layout) return true;
    }
    return false;
}

}  // namespace

// Follows the IdentifiedObject reference of each diagram object to its target and tests the
// target's class name with layout_class, giving at most one finding per object.
Violations validate(const CimDataset& ds) {
    Violations out;
    for_each_listed(ds, {"DiagramObject", "TextDiagramObject"},
                    [&](std::string_view mrid, std::string_view class_name, const morvane::CimElement& element) {
                        // The exact downcast is tried once per class; without the second attempt,
                        // text objects would end in the null test below and go unchecked.
                        const morvane::DiagramObject* object = downcast_exact<morvane::DiagramObject>(element);
                        if (object == nullptr) object = downcast_exact<morvane::TextDiagramObject>(element);
                        if (object == nullptr || !object->identified_object_) return;
                        const morvane::CimElement* depicted = ds.find_element(strip_ref(*object->identified_object_));
                        // A reference that resolves to no element gives no finding here; only a
                        // target that is found and is a layout class does.
                        if (depicted == nullptr || !layout_class(depicted->type_name())) return;
                        out.push_back(make_violation(
                            mrid,
                            RuleTexts{.rule_id = "dlu:DiagramObject.IdentifiedObject-DLvalueType",
                                      .class_ = class_name,
                                      .property = "DiagramObject.IdentifiedObject",
                                      .severity = kViolation,
                                      .name = "C:301:DL:DiagramObject.IdentifiedObject:internalValueType",
                                      .description = ""},
                            "The value type shall not be an instance of cim:Diagram, cim:DiagramObject, "
                            "cim:VisibilityLayer, cim:DiagramStyle, cim:DiagramObjectStyle or cim:TextDiagramObject."));
                    });
    return out;
}

}  // namespace dravelin::rules::diagram_layout
