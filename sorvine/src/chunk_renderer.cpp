#include "chunk_renderer.hpp"

#include <algorithm>
#include <map>

#include "field_lines.hpp"
#include "pelmost/entry_fields.hpp"
#include "sorvine/escape.hpp"
#include "text_check.hpp"
#include "walk_ahead.hpp"

namespace sorvine {
namespace {

using morvane::FieldValue;
using FieldEntry = morvane::FieldMap::Entry;

// The texts around an object element of a class: "  <cim:Name" before the attribute that names
// the object, "\n  </cim:Name>\n" after its fields. Made once per class.
struct ClassTags {
    std::string open;
    std::string close;
};

const ClassTags& class_tags(morvane::ClassId cls) {
    static const std::vector<ClassTags>* const tags = new std::vector<ClassTags>([] {
        std::vector<ClassTags> out;
        for (const morvane::ClassInfo& info : morvane::all_classes()) {
            if (out.size() <= info.id) out.resize(std::size_t{info.id} + 1);
            std::string name(prefix_for_type(info.name));
            name.append(":").append(info.name);
            out[info.id] = ClassTags{"  <" + name, "\n  </" + name + ">\n"};
        }
        return out;
    }());
    return (*tags)[cls];
}

// The attribute that names the object in its start tag, up to the mRID.
std::string_view naming_attribute(std::string_view mrid, ElementForm form) {
    if (form == ElementForm::Declaring && is_ncname(mrid)) return " rdf:ID=\"";
    if (is_absolute_iri(mrid)) return " rdf:about=\"";
    return " rdf:about=\"#";
}

// The start tag names the object by rdf:ID when its mRID is an XML name and the element
// declares it; otherwise by rdf:about with the IRI that the reader turns back into the mRID:
// the mRID itself when it is an absolute IRI ("urn:uuid:..."), else "#" and the mRID.
void append_start_tag(std::string& out, std::string_view prefix, std::string_view name, std::string_view mrid,
                      ElementForm form) {
    out.append("  <").append(prefix).append(":").append(name).append(naming_attribute(mrid, form));
    append_escaped_attr(out, mrid);
    out.append("\">");
}

void append_start_tag(std::string& out, const ClassTags& tags, std::string_view mrid, ElementForm form) {
    out.append(tags.open).append(naming_attribute(mrid, form));
    append_escaped_attr(out, mrid);
    out.append("\">", 2);
}

void append_close_tag(std::string& out, std::string_view prefix, std::string_view name) {
    out.append("\n  </").append(prefix).append(":").append(name).append(">\n");
}

void sort_by_key(std::vector<const FieldEntry*>& fields) {
    std::sort(fields.begin(), fields.end(),
              [](const FieldEntry* a, const FieldEntry* b) { return a->first < b->first; });
}

using CarriedGroups = std::map<std::string_view, std::vector<const FieldEntry*>>;

// The fields an object whose class is not of the profile writes into the profile's document:
// those that belong to the profile alone, grouped by the class that declares them (an SSH
// document's Equipment.inService of a line, under cim:Equipment, as exporters write it), and the
// strays, which no other document would take: fields whose primary profile this is that no
// profile of the object's class lists (an Accumulator's IdentifiedObject.shortName), and fields
// of one profile declared by a class the object's is not (a base voltage's field on an object
// that another file gives another class).
struct CarriedFields {
    CarriedGroups groups;
    std::vector<const FieldEntry*> strays;
    bool empty() const { return groups.empty() && strays.empty(); }
};

// Whether a field of the profile is one no profile of the object's class lists.
bool unlisted_by_class(const AttrInfo& info, ProfileMask class_profiles) {
    return (info.listing_profiles & class_profiles) == 0;
}

// The class of the object's line (its own class first) whose element carries its fields of the
// profile alone: the nearest one the profile lists that declares such a field (Equipment, of a
// line's Equipment.inService in SSH), else the nearest one the profile lists.
std::optional<std::string_view> carrying_class(morvane::ClassId cls, std::string_view profile) {
    const Tables& t = tables();
    std::optional<std::string_view> listed;
    for (morvane::ClassId at = cls; at != morvane::kNoClass; at = morvane::class_info(at).parent) {
        const morvane::ClassInfo& info = morvane::class_info(at);
        auto origins = t.type_origins.find(info.name);
        if (origins == t.type_origins.end() || !list_contains(origins->second, profile)) continue;
        if (!listed) listed = info.name;
        for (const morvane::FieldInfo& field : info.own_fields) {
            const AttrInfo* attr = find_attr(field.key);
            if (attr != nullptr && attr->origins.size() == 1 && attr->origins.front() == profile) return info.name;
        }
    }
    return listed;
}

// With stays, the document held the object before an edit left it nothing to carry here: it
// still names the object, under the class that carried its fields of the profile
// (carrying_class), with the fields the profile shares (IdentifiedObject.mRID).
CarriedFields carried_fields(const morvane::RdfBlock& block, std::string_view profile, morvane::ClassId cls,
                             ProfileMask class_profiles, bool stays) {
    const Tables& t = tables();
    CarriedFields carried;
    for (const FieldEntry& field : block.fields) {
        const std::string_view key = field.first;
        const AttrInfo* info = find_attr(field.first);
        if (info == nullptr || info->origins.empty() || info->origins.front() != profile) continue;
        if (info->origins.size() == 1) {
            const std::size_t dot = key.find('.');
            if (dot == std::string_view::npos) continue;
            const std::string_view owner = key.substr(0, dot);
            auto owner_origins = t.type_origins.find(owner);
            if (owner_origins == t.type_origins.end() || !list_contains(owner_origins->second, profile)) continue;
            const morvane::ClassInfo* owner_class = morvane::find_class(owner);
            if (owner_class != nullptr && morvane::is_same_or_subclass(cls, owner_class->id)) {
                carried.groups[owner].push_back(&field);
                continue;
            }
            carried.strays.push_back(&field);
        } else if (unlisted_by_class(*info, class_profiles)) {
            carried.strays.push_back(&field);
        }
    }
    if (carried.groups.empty() && stays) {
        if (const auto owner = carrying_class(cls, profile)) carried.groups[*owner];
    }
    if (carried.groups.empty()) return carried;
    // A field that the profile shares with others (IdentifiedObject.mRID) goes with the first
    // group whose class inherits it, once: the document names the object, so it carries it.
    for (const FieldEntry& field : block.fields) {
        const std::string_view key = field.first;
        const AttrInfo* info = find_attr(field.first);
        if (info == nullptr || info->origins.size() < 2 || !list_contains(info->origins, profile)) continue;
        if (info->origins.front() == profile && unlisted_by_class(*info, class_profiles)) continue;  // a stray
        const std::size_t dot = key.find('.');
        if (dot == std::string_view::npos) continue;
        const morvane::ClassInfo* declaring = morvane::find_class(key.substr(0, dot));
        if (declaring == nullptr) continue;
        for (auto& [owner, fields] : carried.groups) {
            const morvane::ClassInfo* owner_class = morvane::find_class(owner);
            if (owner_class != nullptr && morvane::is_same_or_subclass(owner_class->id, declaring->id)) {
                fields.push_back(&field);
                break;
            }
        }
    }
    return carried;
}

// The strays are stated on an rdf:Description, which gives the object no class: read with the
// document that types the object, they join it, as any untyped description does.
void write_carried_fields(std::string& out, std::string_view mrid, CarriedFields& carried,
                          const pelmost::CimDataset& dataset) {
    for (auto& [owner, fields] : carried.groups) {
        sort_by_key(fields);
        const std::string_view prefix = prefix_for_type(owner);
        append_start_tag(out, prefix, owner, mrid, ElementForm::Describing);
        for (const FieldEntry* field : fields) {
            write_field(out, field->first, field->second, owner, kObjectResourcePrefix, dataset);
        }
        append_close_tag(out, prefix, owner);
    }
    if (carried.strays.empty()) return;
    sort_by_key(carried.strays);
    append_start_tag(out, "rdf", "Description", mrid, ElementForm::Describing);
    for (const FieldEntry* field : carried.strays) {
        const std::string_view key = field->first;
        write_field(out, key, field->second, key.substr(0, key.find('.')), kObjectResourcePrefix, dataset);
    }
    append_close_tag(out, "rdf", "Description");
}

}  // namespace

DatasetWriter::ChunkRenderer::ChunkRenderer(const ProfileContext& context)
    : context_(context),
      homes_(context.declared_mask, context.written),
      decisions_(morvane::all_classes().size(), ClassDecision::Unknown),
      read_(ReadByProfile{&context}),
      unordered_(read_) {}

std::optional<WriteError> DatasetWriter::ChunkRenderer::render(std::span<const Object> chunk, std::string& out) {
    return render(chunk, 0, chunk.size(), out);
}

std::optional<WriteError> DatasetWriter::ChunkRenderer::render(std::span<const Object> chunk, std::size_t begin,
                                                               std::size_t end, std::string& out) {
    // The objects' entries, records and mRIDs lie anywhere in memory, farther apart the
    // larger the dataset: each is asked for some objects ahead, so that the misses overlap
    // instead of coming one after another.
    for (std::size_t i = begin; i < end; ++i) {
        if (i + kEntryAhead < chunk.size()) fetch_entry(chunk[i + kEntryAhead], context_.bit);
        if (i + kRecordAhead < chunk.size()) fetch_record(chunk[i + kRecordAhead], context_.bit);
        const Object& object = chunk[i];
        if (((object.any_profiles | object.home_profile | object.stay_profiles | object.aside_profiles) &
             context_.bit) == 0)
            continue;
        stops_.tick();
        const std::optional<ClassDecision> decision = decision_for(object);
        if (!decision) continue;
        if (auto error = render_object(object, *decision, out)) return error;
    }
    return std::nullopt;
}

std::optional<WriteError> DatasetWriter::ChunkRenderer::render_object(const Object& object, ClassDecision decision,
                                                                      std::string& out) {
    const pelmost::CimEntry& entry = *object.entry;
    const auto cls = static_cast<morvane::ClassId>(object.class_id);
    // The fields read aside that this document writes come with the object's others: its block
    // is then read whole.
    aside_here_.clear();
    placed_object_ = nullptr;
    if ((object.aside_profiles & context_.bit) != 0 && entry.aside()) {
        const auto placed_in = [&] { return with_fields_of(object); };
        for (const pelmost::AsideField& field : *entry.aside()) {
            if (context_.takes_aside(field, cls, entry.source_profiles, placed_in)) aside_here_.push_back(&field);
        }
    }
    if (decision == ClassDecision::NotOfProfile) return write_carried(object, block_of(object), out);
    const bool any_origin = decision == ClassDecision::Declaring;
    // An object written from its record alone (its entry kept nothing beside it), with texts
    // checked before, is not rendered into a block: its lines come from the record's values.
    const bool from_record = context_.checked && object.rebuilt && entry.block.fields.empty() && aside_here_.empty();
    const ElementForm form = any_origin ? ElementForm::Declaring : ElementForm::Describing;
    if (any_origin && context_.defined_in_primary(cls, entry.source_profiles)) {
        // The document of the class's primary profile defines the object: here it is named only as
        // a file of this profile described it by its identifier alone, and the fields read aside
        // that this one takes are stated on an untyped description.
        const std::optional<morvane::ClassId> alone = described_alone_as(object);
        if (alone) {
            if (auto error = write_described_alone(object, *alone, ElementForm::Describing, out)) return error;
        }
        if (aside_here_.empty()) return std::nullopt;
        if (alone || (context_.written & ClassProfiles::get().primary_of(cls)) != 0) {
            return write_carried(object, block_of(object), out, true);
        }
        // The primary document is not written: nothing else gives the object its class, so the
        // fields read aside are stated on an element of it (naming it, not defining it).
        selected_.clear();
        add_aside_fields(block_of(object));
        return write_selected(object, ElementForm::Describing, out);
    }
    // Where every field is settled (ProfileContext::settled), what the fields alone give
    // (makes_belong without facts) is the most they put the object here by: the facts only take
    // away, from an object from elsewhere. An object that is not from elsewhere and that its
    // fields put here then goes here with all of them: no other written document holds it for
    // them (given_elsewhere gives nothing where they put it here), none of them has a single
    // document of its own elsewhere (stray_owner gives nothing for a settled field), and how a
    // file described it by its identifier alone counts only where they do not put it here. The
    // facts and the placement are worked out only for the others, and only where they count. (An
    // object no document declaring a profile gave is not plain: other documents holding it take
    // what they list, given_elsewhere.)
    const bool from_elsewhere = context_.from_elsewhere(entry.source_profiles);
    const bool plain_source = entry.source_profiles != 0 && !from_elsewhere;
    // A document that does not declare the class, of a profile the object was not read from,
    // leaves a field of another declared profile to that profile's document.
    const bool not_read_here = !any_origin && (entry.source_profiles & context_.bit) == 0;
    std::optional<ObjectFacts> known;
    const auto facts = [&]() -> const ObjectFacts& {
        if (!known) known = context_.facts(entry, cls);
        return *known;
    };
    if (from_record) {
        const ClassPlan& plan = plan_of(cls);
        const bool by_fields = !plan.settled || belongs_by_record(entry, plan.fields, any_origin);
        const std::vector<PlannedField>* fields = &plan.fields;
        ElementForm written_form = form;
        if (!plan.settled || !by_fields || !plain_source) {
            const bool belongs = by_fields && belongs_by_record(entry, plan.fields, any_origin, facts());
            // Where a file of the profile described it by its identifier alone and nothing else puts
            // it here, it is named as that file named it.
            const std::optional<morvane::ClassId> alone = belongs ? std::nullopt : described_alone_as(object);
            if (!belongs && alone && !placed_here(object)) {
                return write_described_alone(object, *alone, defining_form(object, form, facts()), out);
            }
            if (!belongs && !held_anyway(object)) return std::nullopt;
            const ProfileMask given = given_elsewhere(object, belongs);
            if (!belongs) written_form = defining_form(object, form, facts());
            // (as does one holding the object only so that it reads back of its class)
            const bool typed_only = not_read_here || (!belongs && typed_here_only(object));
            const auto elsewhere = [&](const PlannedField& planned) {
                return written_elsewhere(*planned.info, given, facts()) ||
                       (typed_only && of_another_declared_profile(*planned.info) &&
                        !holds_read_aside(object, planned.field.key->view()));
            };
            if (std::any_of(plan.fields.begin(), plan.fields.end(), elsewhere)) {
                // What another written document holds is written there, not here.
                plan_here_.clear();
                std::copy_if(plan.fields.begin(), plan.fields.end(), std::back_inserter(plan_here_),
                             [&](const PlannedField& planned) { return !elsewhere(planned); });
                if ((given & facts().declaring()) != 0) written_form = ElementForm::Describing;
                fields = &plan_here_;
            }
        }
        write_element(out, object.mrid, cls, written_form, *fields, entry);
        return std::nullopt;
    }
    const morvane::RdfBlock& block = block_of(object);
    const bool settled = select_from_block(block);
    const bool by_fields = !settled || belongs_by_block(any_origin);
    if (settled && by_fields && plain_source) {
        add_aside_fields(block);
        return write_selected(object, form, out);
    }
    const bool selected = by_fields && belongs_by_block(entry, any_origin, facts());
    const std::optional<morvane::ClassId> alone = selected ? std::nullopt : described_alone_as(object);
    // Named here only as a file of the profile described it by its identifier alone.
    const bool named_alone = !selected && alone && !placed_here(object);
    if (named_alone && aside_here_.empty()) {
        return write_described_alone(object, *alone, defining_form(object, form, facts()), out);
    }
    if (!selected && (named_alone || !held_anyway(object))) {
        // Written here only for fields read aside: the element holds those and the identifying
        // ones alone, so that what a call writes of the object's other fields does not depend on
        // where its fields read aside go.
        if (aside_here_.empty()) return std::nullopt;
        std::erase_if(selected_, [](const SelectedField& f) { return !f.info->identifying; });
    } else if (not_read_here || (!selected && typed_here_only(object))) {
        std::erase_if(selected_, [&](const SelectedField& f) {
            return of_another_declared_profile(*f.info) && !holds_read_aside(object, f.field->first.view());
        });
    }
    ElementForm written_form = selected ? form : defining_form(object, form, facts());
    {
        // What another written document holds is written there, not here.
        const ProfileMask given = given_elsewhere(object, selected);
        std::erase_if(selected_, [&](const SelectedField& f) { return written_elsewhere(*f.info, given, facts()); });
        if ((given & facts().declaring()) != 0) written_form = ElementForm::Describing;
    }
    add_aside_fields(block);
    return write_selected(object, written_form, out);
}

bool DatasetWriter::ChunkRenderer::holds_read_aside(const Object& object, std::string_view key) {
    const pelmost::AsideField* field = pelmost::aside_field(*object.entry, key);
    if (field == nullptr) return false;
    const auto cls = static_cast<morvane::ClassId>(object.class_id);
    const ProfileContext::AsideTargets targets =
        ProfileContext::aside_targets(*field, cls, context_.written, object.entry->source_profiles);
    if (targets.carried) return false;
    return (ProfileContext::first_of_class(cls, with_fields_of(object) & targets.own & ~targets.naming) &
            context_.bit) != 0;
}

std::optional<WriteError> DatasetWriter::ChunkRenderer::write_selected(const Object& object, ElementForm form,
                                                                       std::string& out) {
    // The refusal names the first field read; the element holds the fields in key order.
    if (auto error = refusal(object.mrid)) return error;
    std::sort(selected_.begin(), selected_.end(),
              [](const SelectedField& a, const SelectedField& b) { return a.field->first < b.field->first; });
    write_element(out, object.mrid, static_cast<morvane::ClassId>(object.class_id), form, selected_, *object.entry);
    return std::nullopt;
}

std::optional<ClassDecision> DatasetWriter::ChunkRenderer::decision_for(const Object& object) {
    ClassDecision decision = object.class_id < decisions_.size() ? decisions_[object.class_id] : ClassDecision::Unknown;
    if (decision == ClassDecision::NotOfProfile &&
        ((object.carry_profiles | object.stay_profiles | object.aside_profiles) & context_.bit) == 0)
        return std::nullopt;
    // Of a class of the profile, an object is written only for a field of the profile that
    // is not one of the identifying ones.
    if ((decision == ClassDecision::Declaring || decision == ClassDecision::Describing) &&
        ((object.own_profiles | object.home_profile | object.stay_profiles | object.aside_profiles) & context_.bit) ==
            0) {
        return std::nullopt;
    }
    if (decision == ClassDecision::Unknown) {
        decision = decide_class(morvane::class_info(static_cast<morvane::ClassId>(object.class_id)).name);
        if (object.class_id < decisions_.size()) decisions_[object.class_id] = decision;
    }
    if (decision == ClassDecision::Header) return std::nullopt;  // written whole as a header
    if (decision == ClassDecision::NotOfProfile && !context_.may_carry &&
        ((object.stay_profiles | object.aside_profiles) & context_.bit) == 0)
        return std::nullopt;
    return decision;
}

ClassDecision DatasetWriter::ChunkRenderer::decide_class(std::string_view class_name) const {
    const std::string_view profile = context_.profile;
    auto origins = context_.t.type_origins.find(class_name);
    if (origins == context_.t.type_origins.end() || !list_contains(origins->second, profile)) {
        return ClassDecision::NotOfProfile;
    }
    if (context_.header_document && class_name == kHeaderClassName) return ClassDecision::Header;
    return context_.type_only || origins->second.front() == profile ? ClassDecision::Declaring
                                                                    : ClassDecision::Describing;
}

const morvane::RdfBlock& DatasetWriter::ChunkRenderer::block_of(const Object& object) {
    if (!object.rebuilt) return object.entry->block;
    if (!aside_here_.empty()) return pelmost::fields_into(*object.entry, rebuilt_);
    if (context_.checked) return unordered_.of(*object.entry, static_cast<morvane::ClassId>(object.class_id));
    return pelmost::fields_into(*object.entry, rebuilt_, decltype(read_)::accepts, &read_);
}

std::optional<WriteError> DatasetWriter::ChunkRenderer::write_carried(const Object& object,
                                                                      const morvane::RdfBlock& block, std::string& out,
                                                                      bool aside_alone) {
    const auto cls = static_cast<morvane::ClassId>(object.class_id);
    // Named as a file of the profile described it by its identifier alone, under the class it gave,
    // when nothing but that puts it here under a class of its line (not where it is written here
    // for the fields read aside alone).
    const std::optional<morvane::ClassId> alone = aside_alone ? std::nullopt : described_alone_as(object);
    CarriedFields carried;
    if (!aside_alone) {
        carried = carried_fields(block, context_.profile, cls, ClassProfiles::get().of(cls),
                                 !alone && (object.stay_profiles & context_.bit) != 0);
    }
    const std::string_view own = morvane::class_info(cls).name;
    const ProfileMask class_profiles = ClassProfiles::get().of(cls);
    // (No file of its class's profiles gave it more than its identifier.)
    const bool typed_only_here = !aside_alone && (object.entry->gave_more() & class_profiles) == 0;
    // Fields read aside join the strays (no class of the object's is written here), but for those
    // a file of this profile read on an element of the object's class under a header declaring
    // none of its class's profiles, where the call writes no document of those: they are stated so
    // again, as no other document may type it.
    if (!aside_here_.empty()) {
        for (const FieldEntry& field : block.fields) {
            const pelmost::AsideField* aside = aside_here(field.first);
            if (aside == nullptr) continue;
            if (!aside_alone && (aside->read_in & class_profiles) == 0 && (aside->typed_in & context_.bit) != 0 &&
                (context_.written & class_profiles) == 0) {
                carried.groups[own].push_back(&field);
            } else {
                carried.strays.push_back(&field);
            }
        }
    }
    // Where the call writes no document of its class's profiles, and no file of those gave it more
    // than its identifier or this document carries a field that such a file read aside, everything
    // this document holds of it is under its own class, and it is named alone of it: no other
    // written document gives it its class.
    const auto carries_aside = [&] {
        const auto& aside = object.entry->aside();
        if (!aside) return false;
        for (const auto& [owner, group] : carried.groups) {
            for (const FieldEntry* field : group) {
                for (const pelmost::AsideField& read : *aside) {
                    if (read.key.view() == field->first.view()) return true;
                }
            }
        }
        return false;
    };
    const bool retyped = !aside_alone && (context_.written & class_profiles) == 0 &&
                         (typed_only_here || carries_aside());
    if (retyped && !carried.empty() &&
        !(carried.strays.empty() && carried.groups.size() == 1 && carried.groups.begin()->first == own)) {
        std::vector<const FieldEntry*> fields = std::move(carried.strays);
        for (const auto& [owner, group] : carried.groups) fields.insert(fields.end(), group.begin(), group.end());
        carried.groups.clear();
        carried.strays.clear();
        carried.groups[own] = std::move(fields);
    }
    // Named alone as the file gave it, where no field carried here is under that class (a line a
    // steady-state file named by its class alone, with a state carried under Equipment).
    const morvane::ClassId named = alone ? (retyped ? cls : *alone) : cls;
    if (alone && !carried.groups.contains(morvane::class_info(named).name)) {
        if (auto error = write_described_alone(object, named, ElementForm::Describing, out)) return error;
    }
    if (carried.empty()) return std::nullopt;
    if (!context_.checked) {
        if (auto error = identifier_error(object.mrid)) return WriteError(std::move(*error));
        for (const auto& [owner, fields] : carried.groups) {
            for (const FieldEntry* field : fields) {
                if (auto error = field_error(object.mrid, *field)) return WriteError(std::move(*error));
            }
        }
        for (const FieldEntry* field : carried.strays) {
            if (auto error = field_error(object.mrid, *field)) return WriteError(std::move(*error));
        }
    }
    write_carried_fields(out, object.mrid, carried, context_.dataset);
    return std::nullopt;
}

bool DatasetWriter::ChunkRenderer::select_from_block(const morvane::RdfBlock& block) {
    bool settled = true;
    selected_.clear();
    for (const FieldEntry& field : block.fields) {
        const AttrInfo* info = find_attr(field.first);
        if (info == nullptr || info->origins.empty() || !context_.listed(*info)) continue;
        settled = settled && context_.settled(*info);
        selected_.push_back(SelectedField{&field, info});
    }
    return settled;
}

bool DatasetWriter::ChunkRenderer::belongs_by_block(const pelmost::CimEntry& entry, bool any_origin,
                                                    const ObjectFacts& facts) const {
    const bool from_elsewhere = context_.from_elsewhere(entry.source_profiles);
    return std::any_of(selected_.begin(), selected_.end(), [&](const SelectedField& selected) {
        return !selected.info->identifying && context_.makes_belong(*selected.info, any_origin, from_elsewhere, facts);
    });
}

bool DatasetWriter::ChunkRenderer::belongs_by_block(bool any_origin) const {
    return std::any_of(selected_.begin(), selected_.end(), [&](const SelectedField& selected) {
        return !selected.info->identifying && context_.makes_belong(*selected.info, any_origin);
    });
}

bool DatasetWriter::ChunkRenderer::is_aside_here(const morvane::Name& key) const { return aside_here(key) != nullptr; }

const pelmost::AsideField* DatasetWriter::ChunkRenderer::aside_here(const morvane::Name& key) const {
    const auto found = std::find_if(aside_here_.begin(), aside_here_.end(),
                                    [&](const pelmost::AsideField* field) { return field->key.view() == key.view(); });
    return found == aside_here_.end() ? nullptr : *found;
}

void DatasetWriter::ChunkRenderer::add_aside_fields(const morvane::RdfBlock& block) {
    if (aside_here_.empty()) return;
    const std::size_t selected = selected_.size();
    for (const FieldEntry& field : block.fields) {
        if (!is_aside_here(field.first)) continue;
        const AttrInfo* info = find_attr(field.first);
        if (info == nullptr) continue;
        // A field the profile lists may be selected already.
        const auto end = selected_.begin() + static_cast<std::ptrdiff_t>(selected);
        if (std::find_if(selected_.begin(), end, [&](const SelectedField& f) { return f.field == &field; }) != end) {
            continue;
        }
        selected_.push_back(SelectedField{&field, info});
    }
}

bool DatasetWriter::ChunkRenderer::at_home(const Object& object) {
    return (object.home_profile & context_.bit) != 0 &&
           homes_.homeless(*object.entry, static_cast<morvane::ClassId>(object.class_id), object.stay_profiles,
                           object.home_profile);
}

std::optional<morvane::ClassId> DatasetWriter::ChunkRenderer::described_alone_as(const Object& object) {
    const auto cls = static_cast<morvane::ClassId>(object.class_id);
    const std::optional<morvane::ClassId> alone = HomeDocuments::alone_class(*object.entry, cls, context_.bit);
    // Named of an ancestor as the file did only where another written document gives it its own
    // class (writes its element with fields, or with a field read aside, or at home), and where
    // this is not its home document holding its mRID (which the home holds of the object's class).
    if (!alone || *alone == cls) return alone;
    if ((object.home_profile & context_.bit) != 0 && states_identifier(*object.entry)) return cls;
    if ((with_fields_of(object) & context_.written & ~context_.bit) != 0) return alone;
    if ((homes_.typed_aside(*object.entry, cls, placement_of(object), object.home_profile) & ~context_.bit) != 0) {
        return alone;
    }
    return HomeDocuments::named_alone_as_own(*object.entry, cls, context_.written & ~context_.bit) ? alone : cls;
}

bool DatasetWriter::ChunkRenderer::states_identifier(const pelmost::CimEntry& entry) {
    bool states = false;
    pelmost::for_each_field_key(entry, [&](const morvane::Name& key) {
        const AttrInfo* info = find_attr(key);
        states = states || (info != nullptr && info->identifying);
    });
    return states;
}

std::optional<WriteError> DatasetWriter::ChunkRenderer::write_described_alone(const Object& object,
                                                                              morvane::ClassId cls, ElementForm form,
                                                                              std::string& out) {
    selected_.clear();
    // With its identifying fields where that file stated them, or where this is its home document,
    // which holds every field its profile lists.
    if (((object.entry->described_alone().with_mrid | object.home_profile) & context_.bit) != 0) {
        for (const FieldEntry& field : block_of(object).fields) {
            const AttrInfo* info = find_attr(field.first);
            if (info != nullptr && info->identifying && context_.listed(*info)) {
                selected_.push_back(SelectedField{&field, info});
            }
        }
        std::sort(selected_.begin(), selected_.end(),
                  [](const SelectedField& a, const SelectedField& b) { return a.field->first < b.field->first; });
    }
    if (auto error = refusal(object.mrid)) return error;
    write_element(out, object.mrid, cls, form, selected_, *object.entry);
    return std::nullopt;
}

ElementForm DatasetWriter::ChunkRenderer::defining_form(const Object& object, ElementForm form,
                                                        const ObjectFacts& facts) {
    if (form != ElementForm::Declaring) return form;
    // The object is defined once: by a written document that declares the class and holds fields
    // of it, else by the first (its class's order) of those that name it (for a field read aside
    // too).
    const ProfileMask declaring = facts.declaring() & ~context_.bit;
    if (declaring == 0) return form;
    const HomeDocuments::Placement& placed = placement_of(object);
    if ((placed.held & declaring) != 0) return ElementForm::Describing;
    const auto cls = static_cast<morvane::ClassId>(object.class_id);
    ProfileMask naming = (placed.written | placed.orphans) & declaring;
    if (const auto& aside = object.entry->aside()) {
        // A document that writes the object's element for a field read aside names it too.
        const auto with_fields = [&] { return with_fields_of(object); };
        for (const pelmost::AsideField& field : *aside) {
            naming |= ProfileContext::aside_destination(field, cls, context_.written, object.entry->source_profiles,
                                                        with_fields) &
                      declaring;
        }
    }
    for (const ProfileMask bit : ClassProfiles::get().profiles_of(cls)) {
        if (bit == context_.bit) return form;
        if ((naming & bit) != 0) return ElementForm::Describing;
    }
    return form;
}

ProfileMask DatasetWriter::ChunkRenderer::given_elsewhere(const Object& object, bool belongs) {
    const pelmost::ProfileBits sources = object.entry->source_profiles;
    // (An object no document declaring a profile gave is every document's alike.)
    const bool read = sources != 0;
    if (belongs && read && !context_.from_elsewhere(sources)) return 0;
    const auto cls = static_cast<morvane::ClassId>(object.class_id);
    ProfileMask others = ClassProfiles::get().of(cls) & context_.written & ~context_.bit;
    if (belongs && read) others &= sources;
    if (others == 0) return 0;
    return placement_of(object).held & others;
}

bool DatasetWriter::ChunkRenderer::written_elsewhere(const AttrInfo& info, ProfileMask given,
                                                     const ObjectFacts& facts) const {
    if (info.identifying) return false;
    // A document that holds the object writes a field it lists where it declares the class or the
    // field is of its own profile.
    if ((info.any_profiles & given & (facts.taking | info.primary_profile)) != 0) return true;
    const ProfileMask owner = stray_owner(info, facts, context_.written);
    if (owner != 0) return owner != context_.bit;
    // One whose own profile no header declares that a defining type-only document takes is that
    // document's, unless this one was read from a file of its profile (which may have stated it).
    return (info.primary_profile & facts.declared_mask) == 0 && (facts.sources & context_.bit) == 0 &&
           (defining_takers(info, facts) & ~context_.bit) != 0;
}

const HomeDocuments::Placement& DatasetWriter::ChunkRenderer::placement_of(const Object& object) {
    if (placed_object_ != &object) {
        placement_ = homes_.placement(*object.entry, static_cast<morvane::ClassId>(object.class_id),
                                      object.stay_profiles, object.home_profile);
        placed_object_ = &object;
    }
    return placement_;
}

ProfileMask DatasetWriter::ChunkRenderer::with_fields_of(const Object& object) {
    return HomeDocuments::with_fields(*object.entry, static_cast<morvane::ClassId>(object.class_id),
                                      placement_of(object), object.home_profile);
}

bool DatasetWriter::ChunkRenderer::held_anyway(const Object& object) {
    return (object.stay_profiles & context_.bit) != 0 || placed_here(object);
}

bool DatasetWriter::ChunkRenderer::placed_here(const Object& object) {
    if (!object.may_orphan) return at_home(object);
    return placement_of(object).placed_here(context_.bit, object.home_profile);
}

bool DatasetWriter::ChunkRenderer::typed_here_only(const Object& object) const {
    const auto cls = static_cast<morvane::ClassId>(object.class_id);
    return (object.stay_profiles & context_.bit) == 0 && (object.entry->source_profiles & context_.bit) == 0 &&
           ClassProfiles::get().primary_of(cls) != context_.bit;
}

bool DatasetWriter::ChunkRenderer::belongs_by_record(const pelmost::CimEntry& entry,
                                                     const std::vector<PlannedField>& plan, bool any_origin,
                                                     const ObjectFacts& facts) const {
    const morvane::CimElement& element = *entry.element;
    const pelmost::ProfileBits sources = entry.source_profiles;
    const bool from_elsewhere = context_.from_elsewhere(sources);
    return std::any_of(plan.begin(), plan.end(), [&](const PlannedField& planned) {
        return !planned.info->identifying && morvane::field_has_value(element, *planned.field.field) &&
               context_.makes_belong(*planned.info, any_origin, from_elsewhere, facts);
    });
}

bool DatasetWriter::ChunkRenderer::belongs_by_record(const pelmost::CimEntry& entry,
                                                     const std::vector<PlannedField>& plan, bool any_origin) const {
    const morvane::CimElement& element = *entry.element;
    return std::any_of(plan.begin(), plan.end(), [&](const PlannedField& planned) {
        return !planned.info->identifying && morvane::field_has_value(element, *planned.field.field) &&
               context_.makes_belong(*planned.info, any_origin);
    });
}

const ClassPlan& DatasetWriter::ChunkRenderer::plan_of(morvane::ClassId cls) {
    if (cls >= plans_.size()) plans_.resize(std::size_t{cls} + 1);
    std::optional<ClassPlan>& plan = plans_[cls];
    if (plan) return *plan;
    std::vector<morvane::ClassField> all;
    morvane::class_fields(cls, all);
    plan.emplace();
    plan->settled = true;
    for (const morvane::ClassField& field : all) {
        const AttrInfo* info = find_attr(*field.key);
        if (info == nullptr || info->origins.empty() || !context_.listed(*info)) continue;
        plan->fields.push_back(PlannedField{field, info});
        plan->settled = plan->settled && context_.settled(*info);
    }
    std::sort(plan->fields.begin(), plan->fields.end(),
              [](const PlannedField& a, const PlannedField& b) { return a.field.key->view() < b.field.key->view(); });
    return *plan;
}

std::optional<WriteError> DatasetWriter::ChunkRenderer::refusal(std::string_view mrid) const {
    if (context_.checked) return std::nullopt;
    if (auto error = identifier_error(mrid)) return WriteError(std::move(*error));
    for (const SelectedField& field : selected_) {
        if (auto error = field_error(mrid, *field.field)) return WriteError(std::move(*error));
    }
    return std::nullopt;
}

template <class Field>
void DatasetWriter::ChunkRenderer::write_element(std::string& out, std::string_view mrid, morvane::ClassId cls,
                                                 ElementForm form, const std::vector<Field>& fields,
                                                 const pelmost::CimEntry& entry) {
    const ClassTags& tags = class_tags(cls);
    append_start_tag(out, tags, mrid, form);
    const std::size_t start_tag_end = out.size();
    for (const Field& field : fields) write_lines(out, field, entry);
    if (out.size() == start_tag_end) {
        out.back() = '/';
        out.append(">\n", 2);
        return;
    }
    out.append(tags.close);
}

void DatasetWriter::ChunkRenderer::write_lines(std::string& out, const SelectedField& selected,
                                               const pelmost::CimEntry&) {
    const AttrInfo& info = *selected.info;
    const FieldValue& value = selected.field->second;
    if (value.is_resource()) {
        for_each_statement(value, info.single_valued,
                           [&](std::string_view item) { append_resource_line(out, info, item, context_.dataset); });
    } else {
        for_each_literal_statement(value, info.meta, info.single_valued,
                                   [&](std::string_view item) { append_literal_line(out, info, item); });
    }
}

void DatasetWriter::ChunkRenderer::write_lines(std::string& out, const PlannedField& planned,
                                               const pelmost::CimEntry& entry) {
    const bool resource = morvane::class_field_texts(*entry.element, planned.field, number_, texts_);
    distinct_in_byte_order(texts_);
    for (const std::string_view text : texts_) {
        if (resource) {
            append_resource_line(out, *planned.info, text, context_.dataset);
        } else {
            append_literal_line(out, *planned.info, text);
        }
    }
}

}  // namespace sorvine
