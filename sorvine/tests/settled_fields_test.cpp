#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "attr_index.hpp"
#include "home_document.hpp"
#include "morvane/profile_meta.hpp"
#include "morvane/registry.hpp"
#include "morvane/schema.hpp"
#include "pelmost/cim_dataset.hpp"
#include "profile_context.hpp"
#include "sorvine/model_header.hpp"
#include "test_support.hpp"

// The chunk renderer writes an object whose fields are all settled (ProfileContext::settled)
// without working out its facts or its placement when it is not from elsewhere. These tests hold
// that shortcut to the rule it stands for, over every class, profile and listed field of the
// schema: should the rule ever ask the facts of a settled field, they fail.
namespace {

using sorvine::AttrInfo;
using sorvine::ClassProfiles;
using sorvine::ObjectFacts;
using sorvine::ProfileContext;
using sorvine::ProfileMask;

// The headers of a dataset declaring the profiles of shorts (none: no header at all).
pelmost::CimDataset declaring(const std::vector<std::string_view>& shorts) {
    if (shorts.empty()) return pelmost::CimDataset{};
    std::string header = "<md:FullModel rdf:about=\"urn:h\">";
    for (const std::string_view name : shorts) {
        for (const auto& row : morvane::profile_meta::PROFILE_URIS) {
            if (row.short_name == name) header += "<md:Model.profile>" + std::string(row.uri) + "</md:Model.profile>";
        }
    }
    return sorvine_test::decode(header + "</md:FullModel>");
}

// Each subset of the lowest bits of mask (at most the first four), and the set of all of them.
std::vector<ProfileMask> subsets(ProfileMask mask) {
    std::vector<ProfileMask> bits;
    for (ProfileMask rest = mask; rest != 0 && bits.size() < 4; rest &= rest - 1) bits.push_back(rest & (~rest + 1));
    std::vector<ProfileMask> out;
    for (std::uint32_t pick = 0; pick < (1u << bits.size()); ++pick) {
        ProfileMask set = 0;
        for (std::size_t i = 0; i < bits.size(); ++i) {
            if ((pick & (1u << i)) != 0) set |= bits[i];
        }
        out.push_back(set);
    }
    out.push_back(mask);
    return out;
}

struct Failure {
    std::size_t count = 0;
    std::string first;
    void note(const std::string& what) {
        if (count++ == 0) first = what;
    }
};

// Runs check(context, class, field, entry, any_origin) over every settled field other than the
// identifying ones that the profile of each context lists for each class of the profile, the
// object read from each few of its class's profiles, given by its identifier alone in none or in
// the first of them, for headers declaring the equipment profile alone, the equipment and its
// steady state, the steady state alone (its equipment fields undeclared), every profile, or none,
// and calls writing every document or the equipment and steady-state ones alone.
template <class Check>
void for_each_settled_field(Check&& check) {
    const std::vector<std::vector<std::string_view>> declared_sets = {
        {"EQ"},
        {"EQ", "SSH", "TP", "SV"},
        {"SSH"},
        {},
        {"EQ", "EQBD", "SSH", "TP", "SV", "DL", "GL", "DY", "OP", "SC"}};
    const ProfileMask eq_ssh = sorvine::profile_bit("EQ").value_or(0) | sorvine::profile_bit("SSH").value_or(0);
    const ClassProfiles& classes = ClassProfiles::get();
    std::vector<morvane::ClassField> fields;
    for (const auto& declared : declared_sets) {
        const pelmost::CimDataset dataset = declaring(declared);
        const sorvine::HeaderCandidates candidates = sorvine::header_candidates(dataset);
        for (const ProfileMask written : {sorvine::kAllProfiles, eq_ssh}) {
            for (const auto& row : morvane::profile_meta::PROFILE_URIS) {
                const ProfileContext context(row.short_name, true, candidates, dataset, written);
                for (const morvane::ClassInfo& info : morvane::all_classes()) {
                    if ((classes.of(info.id) & context.bit) == 0) continue;
                    fields.clear();
                    morvane::class_fields(info.id, fields);
                    for (const morvane::ClassField& field : fields) {
                        const AttrInfo* attr = sorvine::find_attr(*field.key);
                        if (attr == nullptr || attr->origins.empty() || !context.listed(*attr)) continue;
                        if (attr->identifying || !context.settled(*attr)) continue;
                        for (const ProfileMask sources : subsets(classes.of(info.id))) {
                            for (const bool alone : {false, true}) {
                                pelmost::CimEntry entry;
                                entry.source_profiles = sources;
                                const ProfileMask first = sources & (~sources + 1);
                                if (alone && first != 0) {
                                    entry.join_described_alone(
                                        pelmost::DescribedAlone::of(static_cast<std::uint16_t>(first), false, info.id));
                                }
                                for (const bool any_origin : {false, true}) {
                                    check(context, info, *field.key, *attr, entry, any_origin);
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

std::string describe(const ProfileContext& context, const morvane::ClassInfo& cls, std::string_view key,
                     const pelmost::CimEntry& entry, bool any_origin) {
    std::ostringstream out;
    out << context.profile << " document, " << cls.name << " " << key << ", read from 0x" << std::hex
        << entry.source_profiles << ", declared 0x" << context.declared_mask << ", written 0x" << context.written
        << std::dec << (any_origin ? ", any origin" : "");
    return out.str();
}

TEST(SettledFields, BelongingWithoutTheFactsIsTheRule) {
    // Exactly makes_belong for an object that is not from elsewhere, and never false where
    // makes_belong is true for one that is: the renderer then works the facts out.
    Failure failure;
    std::size_t checked = 0;
    for_each_settled_field([&](const ProfileContext& context, const morvane::ClassInfo& cls, const morvane::Name& key,
                               const AttrInfo& attr, const pelmost::CimEntry& entry, bool any_origin) {
        const ObjectFacts facts = context.facts(entry, cls.id);
        const bool from_elsewhere = context.from_elsewhere(entry.source_profiles);
        const bool full = context.makes_belong(attr, any_origin, from_elsewhere, facts);
        const bool plain = context.makes_belong(attr, any_origin);
        ++checked;
        if (from_elsewhere ? (full && !plain) : full != plain) {
            failure.note(describe(context, cls, key.view(), entry, any_origin) + (full ? ": belongs" : ": not"));
        }
    });
    EXPECT_GT(checked, 10000u);
    EXPECT_EQ(failure.count, 0u) << "first: " << failure.first;
}

TEST(SettledFields, NoSettledFieldHasADocumentOfItsOwn) {
    // What lets the renderer keep every settled field of an object its fields put in a document:
    // stray_owner gives none of them to another one.
    Failure failure;
    for_each_settled_field([&](const ProfileContext& context, const morvane::ClassInfo& cls, const morvane::Name& key,
                               const AttrInfo& attr, const pelmost::CimEntry& entry, bool any_origin) {
        if (any_origin) return;  // stray_owner does not ask it
        const ObjectFacts facts = context.facts(entry, cls.id);
        if (sorvine::stray_owner(attr, facts, context.written) != 0) {
            failure.note(describe(context, cls, key.view(), entry, false));
        }
    });
    EXPECT_EQ(failure.count, 0u) << "first: " << failure.first;
}

}  // namespace
