#include "pelmost/cim_dataset.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <deque>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>

#include "store/block_constructors.hpp"
#include "morvane/profile_meta.hpp"
#include "morvane/registry.hpp"
#include "morvane/schema.hpp"
#include "pelmost/entry_fields.hpp"
#include "pelmost/text_order.hpp"
#include "runtime/arena.hpp"
#include "runtime/call.hpp"
#include "runtime/executor.hpp"
#include "store/statements.hpp"

namespace pelmost {
namespace {

// Joins the fields of an incoming object met again into the stored object's block, the
// incoming values replacing the stored ones: every merge joins the objects it meets again
// through here. Fields are read through pelmost/entry_fields.hpp, so an entry that keeps no
// block of its own joins its element's fields.
void join_fields(CimEntry& target, CimEntry&& incoming) { own_block(target).merge_from(take_fields(incoming)); }

// Builds an entry's element anew from its block (kept as it is when its class has no
// constructor), then gives back the block when the element renders what it holds.
void rebuild_from_block(CimEntry& entry, const morvane::BlockRegistry& constructors) {
    entry.plain_under = 0;
    auto ctor = constructors.find(std::string_view(entry.block.class_name));
    if (ctor != constructors.end()) entry.element = ctor->second(entry.block);
    release_block_if_rendered(entry);
}

// The profiles of each class, primary first (the schema's order), as bits; none for a class of no
// profile and for the model header, which a document writes as its header.
const std::vector<std::vector<ProfileBits>>& class_profile_bits() {
    static const std::vector<std::vector<ProfileBits>>* const rows = [] {
        auto* out = new std::vector<std::vector<ProfileBits>>(morvane::all_classes().size());
        for (const auto& row : morvane::profile_meta::TYPE_ORIGINS) {
            const morvane::ClassInfo* cls = morvane::find_class(row.name);
            if (cls == nullptr || row.profiles.empty() || row.profiles.front() == "FH") continue;
            for (std::string_view profile : row.profiles) {
                if (const ProfileBits bit = profile_bit_of(profile)) (*out)[cls->id].push_back(bit);
            }
        }
        return out;
    }();
    return *rows;
}

// The attributes that name an object in every document of objects, as any object's
// IdentifiedObject.mRID: stating one says nothing else of the object.
std::span<const std::string_view> identifying_keys() {
    static const std::vector<std::string_view>* const keys = [] {
        std::vector<std::string_view> profiles;
        for (const auto& row : morvane::profile_meta::TYPE_ORIGINS) {
            if (row.profiles.empty() || row.profiles.front() == "FH") continue;
            for (std::string_view profile : row.profiles) {
                if (std::find(profiles.begin(), profiles.end(), profile) == profiles.end()) profiles.push_back(profile);
            }
        }
        auto* out = new std::vector<std::string_view>;
        for (const auto& row : morvane::profile_meta::ATTR_ORIGINS) {
            const auto listed = [&](std::string_view p) {
                return std::find(row.profiles.begin(), row.profiles.end(), p) != row.profiles.end();
            };
            if (row.profiles.size() >= 2 && std::all_of(profiles.begin(), profiles.end(), listed)) {
                out->push_back(row.name);
            }
        }
        return out;
    }();
    return *keys;
}

// Of an attribute, as bits: the profiles that list it (nothing for an attribute of no profile),
// and those whose documents write an object of a class they list for the field whatever else it
// holds: its primary one, and every one that lists it of an attribute naming an object in every
// document of objects (IdentifiedObject.mRID, which goes wherever the object does).
struct AttributeBits {
    ProfileBits listed = 0;
    ProfileBits taking = 0;
    bool names_object = false;  // one of identifying_keys()
};

// The bits of every attribute by the place of its key among the schema's names, and the profiles
// that are no attribute's primary one: their documents declare every class they list (the
// boundary profile).
struct AttributeTables {
    std::vector<AttributeBits> by_place;
    ProfileBits type_only = 0;
};

const AttributeTables& attribute_tables() {
    static const AttributeTables* const tables = [] {
        auto* out = new AttributeTables{std::vector<AttributeBits>(morvane::schema_name_count()), 0};
        const std::span<const std::string_view> identifying = identifying_keys();
        ProfileBits primary = 0;
        for (const auto& row : morvane::profile_meta::ATTR_ORIGINS) {
            if (row.profiles.empty()) continue;
            const ProfileBits first = profile_bit_of(row.profiles.front());
            primary |= first;
            const std::size_t at = morvane::Name(row.name).schema_index();
            if (at == morvane::Name::kNotSchema) continue;
            AttributeBits& bits = out->by_place[at];
            for (std::string_view profile : row.profiles) bits.listed |= profile_bit_of(profile);
            const bool names_object = std::find(identifying.begin(), identifying.end(), row.name) != identifying.end();
            bits.taking = names_object ? bits.listed : first;
            bits.names_object = names_object;
        }
        for (std::size_t i = 0; i < morvane::profile_meta::PROFILE_URIS.size(); ++i) {
            if ((primary & (ProfileBits{1} << i)) == 0) out->type_only |= ProfileBits{1} << i;
        }
        return out;
    }();
    return *tables;
}

AttributeBits attribute_bits(const morvane::Name& key) {
    const std::vector<AttributeBits>& by_place = attribute_tables().by_place;
    const std::size_t at = key.schema_index();
    return at == morvane::Name::kNotSchema || at >= by_place.size() ? AttributeBits{} : by_place[at];
}

// The profiles of a class as a writer takes them for a field read of one of its objects: those it
// lists, and of them those whose documents write it for any field they list (its primary one and
// the type-only ones).
struct ClassBits {
    ProfileBits listed = 0;
    ProfileBits declaring = 0;
};

ClassBits class_bits_of(morvane::ClassId cls) {
    const auto& rows = class_profile_bits();
    ClassBits bits;
    if (cls >= rows.size() || rows[cls].empty()) return bits;
    for (const ProfileBits bit : rows[cls]) bits.listed |= bit;
    bits.declaring = rows[cls].front() | (bits.listed & attribute_tables().type_only);
    return bits;
}

// class_bits_of a class, from a table of every class made once.
ClassBits class_bits_at(morvane::ClassId cls) {
    static const std::vector<ClassBits>* const table = [] {
        auto* out = new std::vector<ClassBits>(morvane::all_classes().size());
        for (std::size_t c = 0; c < out->size(); ++c) (*out)[c] = class_bits_of(static_cast<morvane::ClassId>(c));
        return out;
    }();
    return cls < table->size() ? (*table)[cls] : ClassBits{};
}

// Whether a field stated of an object of a class, under a header declaring the profiles of bits,
// is read aside: no profile the header declares lists both the field and the class, or none of
// those is one whose document writes the object for the field whatever else it holds (one that
// declares the class, the field's own one): a call that writes the documents of the header's
// profiles may then hold it in none of them.
bool read_aside(const morvane::Name& key, ClassBits cls, ProfileBits bits) {
    const AttributeBits field = attribute_bits(key);
    return field.listed != 0 && (field.listed & cls.listed & bits & (field.taking | cls.declaring)) == 0;
}

// What one document's statements of its objects say of where a writer puts them: for the
// profiles of bits its header declares, per class, the fields of the class read aside
// (read_aside). Made once per document and used on one thread.
class ReadInDocument {
public:
    explicit ReadInDocument(ProfileBits bits) : bits_(bits), aside_of_class_(morvane::all_classes().size()) {}

    // Records in the entry, read from the document, the fields it read aside (CimEntry::aside)
    // and, when it states its identifier alone, the document that keeps it (kept_profiles).
    void note(CimEntry& entry) {
        if (!entry.element || nothing_to_note(entry)) return;
        const morvane::ClassId cls = entry.element->class_id();
        // A model header, and an object of a class of no profile, are written as no object is.
        const auto& rows = class_profile_bits();
        if (cls >= rows.size() || rows[cls].empty()) return;
        keep_where_described_alone(entry, rows[cls]);
        ClassAside& of_class = aside_fields_of(cls);
        aside_.clear();
        for (const auto& field : entry.block.fields) note_key(field.first, of_class.class_bits);
        if (!block_kept(entry)) {
            for (const morvane::ClassField& f : of_class.fields) {
                if (morvane::field_has_value(*entry.element, *f.field)) note_key(*f.key, of_class.class_bits);
            }
        }
        if (aside_.empty()) return;
        // The objects of a class mostly read the same fields aside: they share one list.
        if (!of_class.last || !same_keys(*of_class.last, aside_)) {
            of_class.last = std::make_shared<const AsideFields>(aside_);
        }
        entry.set_aside(of_class.last);
    }

    // Whether note(entry) finds nothing to note, told by the entry alone (CimEntry::plain_under).
    bool nothing_to_note(const CimEntry& entry) const { return (entry.plain_under & bits_) != 0; }

    // Asks the memory for what note(entry) reads of the entry's element, without waiting for it.
    void prefetch(const CimEntry& entry) {
        const morvane::CimElement* element = entry.element.get();
        if (element == nullptr || nothing_to_note(entry)) return;
        const morvane::ClassId cls = element->class_id();
        if (cls >= aside_of_class_.size()) return;
        auto* at = const_cast<morvane::CimElement*>(element);
        for (const morvane::ClassField& f : aside_fields_of(cls).fields) prefetch_line(f.field->locate(at));
    }

private:
    // Per class: the profiles it is of, the fields of it read aside here, and the list of fields
    // read aside the last object of the class took.
    struct ClassAside {
        bool made = false;
        ClassBits class_bits;
        std::vector<morvane::ClassField> fields;
        std::shared_ptr<const AsideFields> last;
    };

    void note_key(const morvane::Name& key, ClassBits class_bits) {
        if (!read_aside(key, class_bits, bits_)) return;
        for (const AsideField& known : aside_) {
            if (known.key.view() == key.view()) return;
        }
        aside_.push_back(AsideField{key, bits_, bits_});
    }
    ClassAside& aside_fields_of(morvane::ClassId cls) {
        ClassAside& of_class = aside_of_class_[cls];
        if (!of_class.made) {
            of_class.class_bits = class_bits_at(cls);
            std::vector<morvane::ClassField> all;
            morvane::class_fields(cls, all);
            for (const morvane::ClassField& f : all) {
                if (read_aside(*f.key, of_class.class_bits, bits_)) of_class.fields.push_back(f);
            }
            of_class.made = true;
        }
        return of_class;
    }
    static bool same_keys(const AsideFields& a, const AsideFields& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const AsideField& x, const AsideField& y) { return x.key.view() == y.key.view(); });
    }
    // An object the document describes by its identifier alone stays in the written document of
    // that file that defines it (the first of its class's profiles, primary first, the header
    // declares, else the first profile it declares): however the set's other files place it, the
    // written set names it where its source did, as after an edit that emptied it, and as it did:
    // of the class it gave, with the identifier if it stated it (described_alone).
    void keep_where_described_alone(CimEntry& entry, const std::vector<ProfileBits>& class_profiles) const {
        if (!described_by_identifier_alone(entry)) return;
        ProfileBits home = class_profiles.front();
        if ((bits_ & home) == 0) {
            const auto declared = std::find_if(class_profiles.begin(), class_profiles.end(),
                                               [&](ProfileBits b) { return (bits_ & b) != 0; });
            if (declared != class_profiles.end()) {
                home = *declared;
            } else if (bits_ != 0) {
                home = bits_ & (~bits_ + 1);
            }
        }
        entry.kept_profiles |= home;
        // What it states is identifying alone: it states the identifier when it states anything.
        const bool stated = !entry.block.fields.empty() ||
                            (!block_kept(entry) && morvane::renders_field_but(*entry.element, {}));
        const auto bit = static_cast<std::uint16_t>(home);
        entry.join_described_alone(DescribedAlone::of(bit, stated, entry.element->class_id()));
    }
    // Whether the statements hold nothing but the object's identifier (or nothing beside its class).
    static bool described_by_identifier_alone(const CimEntry& entry) {
        const std::span<const std::string_view> identifying = identifying_keys();
        for (const auto& field : entry.block.fields) {
            if (std::find(identifying.begin(), identifying.end(), field.first.view()) == identifying.end()) {
                return false;
            }
        }
        return block_kept(entry) || !morvane::renders_field_but(*entry.element, identifying);
    }

    ProfileBits bits_;
    std::vector<ClassAside> aside_of_class_;  // by class id
    AsideFields aside_;
};

static_assert(morvane::profile_meta::PROFILE_URIS.size() <= 16,
              "DescribedAlone, KeysFacts and CimEntry::plain_under hold a profile in 16 bits");

// Whether the entry holds a field under key.
bool states(const CimEntry& entry, std::string_view key) {
    bool found = false;
    for_each_field_key(entry, [&](const morvane::Name& k) { found = found || k.view() == key; });
    return found;
}

// The field of key in the list (its end: none).
template <class Fields>
auto field_of(Fields& fields, std::string_view key) {
    return std::find_if(fields.begin(), fields.end(), [&](const AsideField& f) { return f.key.view() == key; });
}

// Whether the list holds a field of key.
bool listed_in_fields(const AsideFields& fields, std::string_view key) { return field_of(fields, key) != fields.end(); }
bool listed_in(const std::shared_ptr<const AsideFields>& fields, std::string_view key) {
    return fields && listed_in_fields(*fields, key);
}

// Whether only texts without a header stated the field the entry holds under key.
bool stated_unheaded(const CimEntry& entry, std::string_view key) {
    return entry.source_profiles == 0 || listed_in(entry.unheaded(), key);
}

// The fields only texts without a header stated of an object, once its copies a and b join: of
// those either holds so, the ones the other does not state from a document declaring a profile
// (null where no document declaring one described either copy: every field is so).
// Whether joining copies a and b may give the object fields only texts without a header stated:
// one holds some, or one of them only came from such texts and the other did not.
bool joins_unheaded(const CimEntry& a, const CimEntry& b) {
    return a.unheaded() || b.unheaded() || (a.source_profiles == 0) != (b.source_profiles == 0);
}

std::shared_ptr<const AsideFields> joined_unheaded(const CimEntry& a, const CimEntry& b) {
    if ((a.source_profiles | b.source_profiles) == 0 || !joins_unheaded(a, b)) return nullptr;
    AsideFields out;
    const auto take = [&](const CimEntry& side, const CimEntry& other) {
        for_each_field_key(side, [&](const morvane::Name& key) {
            if (!stated_unheaded(side, key.view()) || listed_in_fields(out, key.view())) return;
            if (states(other, key.view()) && !stated_unheaded(other, key.view())) return;
            out.push_back(AsideField{key, 0, 0});
        });
    };
    take(a, b);
    take(b, a);
    if (out.empty()) return nullptr;
    return std::make_shared<const AsideFields>(std::move(out));
}

// Whether the entry states the field from a document that lists it: it holds it, and a profile
// whose documents stated it lists the field for its class (class_bits). One it holds from a text
// without a header does not count, nor a document that named the object by its identifier alone
// (unless it stated that identifier, and the field is one, or another document of its profile
// gave more).
bool states_as_listed(const CimEntry& entry, const morvane::Name& key, ClassBits class_bits) {
    if (listed_in(entry.unheaded(), key.view())) return false;
    const DescribedAlone& alone = entry.described_alone();
    const ProfileBits named_alone = (attribute_bits(key).names_object
                                         ? ProfileBits{alone.profiles} & ~ProfileBits{alone.with_mrid}
                                         : alone.profiles) &
                                    ~ProfileBits{alone.gave};
    const ProfileBits stated_in = entry.source_profiles & ~named_alone;
    return stated_in != 0 && states(entry, key.view()) && !read_aside(key, class_bits, stated_in);
}

// The fields read aside of target joined with incoming (the same object met again), found before
// their fields are joined: a field either read aside stays so, with the profiles of both documents that
// read it so, unless the other states it from a document that lists it (one of the profiles it was
// read from lists field and class; a field it holds from a text without a header stays aside).
std::shared_ptr<const AsideFields> joined_aside(const CimEntry& target, const CimEntry& incoming) {
    if (!target.aside() && !incoming.aside()) return nullptr;
    AsideFields joined;
    const auto take = [&](const CimEntry& side, const CimEntry& other) {
        if (!side.aside()) return;
        for (const AsideField& field : *side.aside()) {
            const AsideField* there = aside_field(other, field.key.view());
            if (there == nullptr && other.element &&
                states_as_listed(other, field.key, class_bits_at(other.element->class_id()))) {
                continue;
            }
            const auto known = field_of(joined, field.key.view());
            if (known != joined.end()) {
                known->read_in |= field.read_in;
                known->typed_in |= field.typed_in;
            } else {
                joined.push_back(field);
            }
        }
    };
    take(target, incoming);
    take(incoming, target);
    if (joined.empty()) return nullptr;
    return std::make_shared<const AsideFields>(std::move(joined));
}

// The fields read aside of the list that block still states: the same list when it states them
// all, none when it states none of them.
std::shared_ptr<const AsideFields> aside_still_stated(const std::shared_ptr<const AsideFields>& aside,
                                                      const morvane::RdfBlock& block) {
    if (!aside) return nullptr;
    const auto stated = [&](const AsideField& field) { return block.fields.find(field.key.view()) != nullptr; };
    const auto count = static_cast<std::size_t>(std::count_if(aside->begin(), aside->end(), stated));
    if (count == aside->size()) return aside;
    if (count == 0) return nullptr;
    AsideFields kept;
    kept.reserve(count);
    std::copy_if(aside->begin(), aside->end(), std::back_inserter(kept), stated);
    return std::make_shared<const AsideFields>(std::move(kept));
}

// The extras an object replacing one that had was keeps: of the fields was's files read aside
// (an earlier edit took them out or not), those the block states, with every one read aside
// where it states fewer; how documents described it by its identifier alone; and of its fields
// descriptions of no class or only texts without a header stated, those the block states.
std::unique_ptr<EntryExtras> extras_kept(const EntryExtras* was, const morvane::RdfBlock& block) {
    if (was == nullptr) return nullptr;
    const std::shared_ptr<const AsideFields>& read = was->read_aside ? was->read_aside : was->aside;
    std::shared_ptr<const AsideFields> aside = aside_still_stated(read, block);
    const bool all = aside == read;
    std::unique_ptr<EntryExtras> kept = make_extras(std::move(aside), was->described_alone, all ? nullptr : read);
    std::shared_ptr<const AsideFields> unclassed = aside_still_stated(was->unclassed, block);
    std::shared_ptr<const AsideFields> unheaded = aside_still_stated(was->unheaded, block);
    if (!unclassed && !unheaded) return kept;
    if (!kept) kept = std::make_unique<EntryExtras>();
    kept->unclassed = std::move(unclassed);
    kept->unheaded = std::move(unheaded);
    return kept;
}

DescribedAlone joined_alone(const CimEntry& target, const CimEntry& incoming) {
    DescribedAlone joined = target.described_alone();
    joined.join(incoming.described_alone());
    joined.gave = static_cast<std::uint16_t>((target.gave_more() | incoming.gave_more()) & joined.profiles);
    return joined;
}

// The profiles of the headers under which the held statements stated the key (none: not stated).
ProfileBits stated_under(const UnclassedStatements& held, const morvane::Name& key) {
    if (held.stated_in.empty()) return held.block.fields.find(key.view()) != nullptr ? held.profiles : 0;
    for (const AsideField& field : held.stated_in) {
        if (field.key.view() == key.view()) return field.read_in;
    }
    return 0;
}

// The statements of another document of no class joined after those held, each field keeping the
// profiles of the headers it was stated under.
void join_unclassed(UnclassedStatements& held, morvane::RdfBlock&& block, ProfileBits profiles) {
    if (held.profiles != profiles || !held.stated_in.empty()) {
        AsideFields stated;
        stated.reserve(held.block.fields.size() + block.fields.size());
        for (const auto& field : held.block.fields)
            stated.push_back(AsideField{field.first, stated_under(held, field.first), 0});
        for (const auto& field : block.fields) {
            const auto known = field_of(stated, field.first.view());
            if (known != stated.end()) {
                known->read_in |= profiles;
            } else {
                stated.push_back(AsideField{field.first, profiles, 0});
            }
        }
        held.stated_in = std::move(stated);
    }
    held.block.merge_from(std::move(block));
    held.profiles |= profiles;
}

// The fields read aside of an object once the statements held of no class join it, found before
// they are joined: a field a description of no class states under a header that declares no
// profile listing both the field and the object's class is read aside as any other, and a field
// read aside stays so unless the other side states it from a document that lists it.
std::shared_ptr<const AsideFields> aside_with_unclassed(const CimEntry& entry, const UnclassedStatements& held) {
    if (held.profiles == 0) return entry.aside();
    const ClassBits class_bits = class_bits_at(entry.element->class_id());
    AsideFields joined;
    if (entry.aside()) {
        for (const AsideField& field : *entry.aside()) {
            const ProfileBits stated = stated_under(held, field.key);
            if (stated != 0 && !read_aside(field.key, class_bits, stated)) continue;
            joined.push_back(AsideField{field.key, field.read_in | stated, field.typed_in});
        }
    }
    const std::size_t from_entry = joined.size();
    for (const auto& field : held.block.fields) {
        const ProfileBits stated = stated_under(held, field.first);
        if (stated == 0 || !read_aside(field.first, class_bits, stated)) continue;
        const auto known = field_of(joined, field.first.view());
        if (known != joined.end()) continue;
        if (states_as_listed(entry, field.first, class_bits)) continue;
        joined.push_back(AsideField{field.first, stated, 0});
    }
    if (joined.empty()) return nullptr;
    if (entry.aside() && joined.size() == from_entry && from_entry == entry.aside()->size() &&
        std::equal(joined.begin(), joined.end(), entry.aside()->begin(),
                   [](const AsideField& a, const AsideField& b) { return a.read_in == b.read_in; })) {
        return entry.aside();
    }
    return std::make_shared<const AsideFields>(std::move(joined));
}

// The profiles of the headers under which the held statements of no class gave more than the
// object's identifier.
ProfileBits gave_more_than_identifier(const UnclassedStatements& held) {
    const bool identifying_only =
        std::all_of(held.block.fields.begin(), held.block.fields.end(),
                    [](const auto& field) { return attribute_bits(field.first).names_object; });
    return identifying_only ? 0 : held.profiles;
}

// Notes, of an entry that descriptions of no class joined, that documents of the profiles of
// gave gave it more than its identifier, where one of them named it alone.
void note_gave_more(CimEntry& entry, ProfileBits gave) {
    const DescribedAlone& alone = entry.described_alone();
    const auto more = static_cast<std::uint16_t>(alone.profiles & gave & ~alone.gave);
    if (more == 0) return;
    DescribedAlone noted = alone;
    noted.gave = static_cast<std::uint16_t>(noted.gave | more);
    entry.set_described_alone(noted);
}

// Whether a class has a subclass: a later file may make an object of it more specific.
bool may_be_refined(morvane::ClassId cls) {
    static const std::vector<bool>* const table = [] {
        auto* out = new std::vector<bool>(morvane::all_classes().size());
        for (const morvane::ClassInfo& c : morvane::all_classes()) {
            if (c.parent < out->size()) (*out)[c.parent] = true;
        }
        return out;
    }();
    return cls < table->size() && (*table)[cls];
}

// The fields of both lists, each with the profiles of both (null: neither has any).
std::shared_ptr<const AsideFields> joined_lists(const std::shared_ptr<const AsideFields>& a,
                                                const std::shared_ptr<const AsideFields>& b) {
    if (!a || a == b) return b;
    if (!b) return a;
    AsideFields joined = *a;
    for (const AsideField& field : *b) {
        const auto known = field_of(joined, field.key.view());
        if (known != joined.end()) {
            known->read_in |= field.read_in;
        } else {
            joined.push_back(field);
        }
    }
    return std::make_shared<const AsideFields>(std::move(joined));
}

// The fields of no class an entry holds once the statements held of no class join it: those it
// held and the held ones stated under a header, while its class may yet be made more specific.
std::shared_ptr<const AsideFields> unclassed_with(const CimEntry& entry, const UnclassedStatements& held) {
    if (!may_be_refined(entry.element->class_id())) return nullptr;
    AsideFields stated;
    for (const auto& field : held.block.fields) {
        const ProfileBits under = stated_under(held, field.first);
        if (under != 0) stated.push_back(AsideField{field.first, under, 0});
    }
    if (stated.empty()) return entry.unclassed();
    return joined_lists(entry.unclassed(), std::make_shared<const AsideFields>(std::move(stated)));
}

// The fields only texts without a header stated of an entry once the statements held of no class
// join it (joined_unheaded, a held field stated under no header being one of them).
std::shared_ptr<const AsideFields> unheaded_with(const CimEntry& entry, const UnclassedStatements& held) {
    if ((entry.source_profiles | held.profiles) == 0) return nullptr;
    const auto held_unheaded = [&](const morvane::Name& key) { return stated_under(held, key) == 0; };
    AsideFields out;
    for_each_field_key(entry, [&](const morvane::Name& key) {
        if (!stated_unheaded(entry, key.view())) return;
        if (held.block.fields.find(key.view()) != nullptr && !held_unheaded(key)) return;
        out.push_back(AsideField{key, 0, 0});
    });
    for (const auto& field : held.block.fields) {
        if (!held_unheaded(field.first) || listed_in_fields(out, field.first.view())) continue;
        if (states(entry, field.first.view()) && !stated_unheaded(entry, field.first.view())) continue;
        out.push_back(AsideField{field.first, 0, 0});
    }
    if (out.empty()) return nullptr;
    return std::make_shared<const AsideFields>(std::move(out));
}

// The fields read aside of an entry, its fields of no class judged again under cls (the class it
// has now) as when such statements join an object of it (aside_with_unclassed): one read aside
// under cls is so, with the profiles it was stated under; one that is not, and that only those
// statements read aside, is not any more.
std::shared_ptr<const AsideFields> rejudged_aside(const CimEntry& entry, morvane::ClassId cls) {
    if (!entry.unclassed()) return entry.aside();
    const ClassBits class_bits = class_bits_at(cls);
    AsideFields out = entry.aside() ? *entry.aside() : AsideFields{};
    for (const AsideField& field : *entry.unclassed()) {
        const auto known = field_of(out, field.key.view());
        if (read_aside(field.key, class_bits, field.read_in)) {
            if (known != out.end()) {
                known->read_in |= field.read_in;
            } else if (!states_as_listed(entry, field.key, class_bits)) {
                out.push_back(AsideField{field.key, field.read_in, 0});
            }
        } else if (known != out.end() && (known->read_in & ~field.read_in) == 0 && known->typed_in == 0) {
            out.erase(known);
        }
    }
    if (out.empty()) return nullptr;
    return std::make_shared<const AsideFields>(std::move(out));
}

// Judges again, under the entry's class, the fields descriptions of no class stated of it (its
// class was made more specific, or the statements came with a copy of an ancestor's class); they
// are kept only while its class may be made more specific again.
void rejudge_unclassed(CimEntry& entry) {
    if (!entry.unclassed() || !entry.element) return;
    const morvane::ClassId cls = entry.element->class_id();
    entry.set_aside(rejudged_aside(entry, cls));
    if (!may_be_refined(cls)) entry.set_unclassed(nullptr);
}

// Joins to the entry (the stored copy, with the incoming one's profiles) the fields descriptions
// of no class stated of the incoming copy. Those were judged under the incoming copy's class: where
// the stored one is more specific, the joined list is judged again under it (where the incoming
// one is, the refinement judges it).
void join_unclassed_of(CimEntry& entry, const CimEntry& incoming) {
    if (!entry.unclassed() && !incoming.unclassed()) return;
    entry.set_unclassed(joined_lists(entry.unclassed(), incoming.unclassed()));
    if (incoming.unclassed() && entry.element && incoming.element &&
        entry.element->class_id() != incoming.element->class_id() &&
        morvane::is_same_or_subclass(entry.element->class_id(), incoming.element->class_id())) {
        rejudge_unclassed(entry);
    }
}

// True when the incoming element's class descends from the stored one's without being it.
bool refines(const morvane::CimElement* stored, const morvane::CimElement* incoming) {
    if (stored == nullptr || incoming == nullptr) return false;
    const morvane::ClassId from = stored->class_id();
    const morvane::ClassId to = incoming->class_id();
    if (from == to || from == morvane::kNoClass || to == morvane::kNoClass) return false;
    return morvane::is_same_or_subclass(to, from);
}

// Below this many incoming objects a merge runs on the calling thread alone.
constexpr std::size_t kParallelMergeFrom = 1 << 14;
// A class list of this many objects or more is sorted on several threads.
constexpr std::size_t kSortOnThreadsFrom = std::size_t{1} << 17;
// The objects of a class list that one thread notes read from a document at a time.
constexpr std::size_t kNoteSlice = 1 << 12;
// How many objects of a list ahead of the one noted its entry, the head of its element and the
// fields of its element the note reads are asked of the memory, and how much of the head.
constexpr std::size_t kEntryAhead = 48;
constexpr std::size_t kElementAhead = 32;
constexpr std::size_t kFieldsAhead = 16;
constexpr std::size_t kElementHeadLines = 4;
constexpr std::size_t kLineBytes = 64;
// Below this many objects met more than once their elements are built on the calling thread alone.
constexpr std::size_t kParallelBuildFrom = 1 << 12;

// Takes apart what a stopped merge's passes left of the incoming copies (its shards' outcomes)
// on a worker of the executor, so that the call ends without waiting for it; the memory of the
// copies goes with them, whichever of them and the merged dataset goes last.
template <class Arenas, class Outcomes>
void release_outcomes(const Arenas& arenas, Outcomes& outcomes) {
    struct Leftovers {
        Arenas arenas;
        Outcomes outcomes;
    };
    runtime::release_later(std::make_shared<Leftovers>(Leftovers{arenas, std::move(outcomes)}));
}

// Gives the bits to the objects of list[begin, end) that lack them, each noted in read: how many
// gained them. An object listed twice, in slices on other threads too, gains them once.
std::size_t note_read_in(ReadInDocument& read, const ClassList& list, std::size_t begin, std::size_t end,
                         ProfileBits bits) {
    const auto ahead = [&](std::size_t at, std::size_t by) { return at + by < end ? list[at + by] : nullptr; };
    std::size_t gained = 0;
    for (std::size_t at = begin; at < end; ++at) {
        // The objects lie apart in memory. What is read of one is asked for in steps, each from
        // what the step before brought, a few objects ahead of its turn: its entry, then, unless
        // the entry tells that there is nothing to note, the head of its element (its class, and
        // the identifying fields that open every record), then the fields of that class note()
        // reads.
        if (const StoredObject* later = ahead(at, kEntryAhead)) {
            prefetch_line(&later->second.source_profiles);
            prefetch_line(&later->second.plain_under);
        }
        if (const StoredObject* later = ahead(at, kElementAhead);
            later != nullptr && !read.nothing_to_note(later->second)) {
            if (const morvane::CimElement* element = later->second.element.get()) {
                for (std::size_t line = 0; line < kElementHeadLines; ++line) {
                    prefetch_line(reinterpret_cast<const char*>(element) + line * kLineBytes);
                }
            }
        }
        if (const StoredObject* later = ahead(at, kFieldsAhead)) read.prefetch(later->second);
        StoredObject* object = list[at];
        if (object == nullptr) continue;
        std::atomic_ref<ProfileBits> held(object->second.source_profiles);
        if ((held.fetch_or(bits, std::memory_order_relaxed) & bits) == bits) continue;
        read.note(object->second);
        ++gained;
    }
    return gained;
}

}  // namespace

KeysFacts facts_of_keys(std::span<const std::uint32_t> places) {
    const std::vector<AttributeBits>& by_place = attribute_tables().by_place;
    ProfileBits taking = ~ProfileBits{0};
    ProfileBits listed = ~ProfileBits{0};
    bool identifying_only = true;
    for (const std::uint32_t at : places) {
        if (at >= by_place.size()) {
            identifying_only = false;
            continue;
        }
        const AttributeBits& key = by_place[at];
        identifying_only = identifying_only && key.names_object;
        if (key.listed == 0) continue;
        taking &= key.listed & key.taking;
        listed &= key.listed;
    }
    return KeysFacts{static_cast<std::uint16_t>(taking), static_cast<std::uint16_t>(listed), identifying_only};
}

std::uint16_t plain_under(const KeysFacts& facts, morvane::ClassId cls) {
    // The identifier alone is noted wherever it is read.
    if (facts.identifying_only) return 0;
    const ClassBits of_class = class_bits_at(cls);
    // Each key is listed by these with the class, and by a profile whose document writes the
    // object for it (read_aside): a header declaring one of them reads none of the keys aside.
    return static_cast<std::uint16_t>(of_class.listed & (facts.taking_all | (of_class.declaring & facts.listed_all)));
}

std::unique_ptr<EntryExtras> make_extras(std::shared_ptr<const AsideFields> aside, const DescribedAlone& alone,
                                         std::shared_ptr<const AsideFields> read_aside) {
    if (!aside && alone.empty() && !read_aside) return nullptr;
    return std::make_unique<EntryExtras>(EntryExtras{std::move(aside), alone, std::move(read_aside), nullptr, nullptr});
}

void CimEntry::set_aside(std::shared_ptr<const AsideFields> fields) {
    if (extras) {
        extras->aside = std::move(fields);
        extras->read_aside.reset();
        if (extras->empty()) extras.reset();
    } else if (fields) {
        extras = std::make_unique<EntryExtras>(EntryExtras{std::move(fields), {}, nullptr, nullptr, nullptr});
    }
}

void CimEntry::set_unclassed(std::shared_ptr<const AsideFields> fields) {
    if (extras) {
        extras->unclassed = std::move(fields);
        if (extras->empty()) extras.reset();
    } else if (fields) {
        extras = std::make_unique<EntryExtras>(EntryExtras{nullptr, {}, nullptr, std::move(fields), nullptr});
    }
}

void CimEntry::set_unheaded(std::shared_ptr<const AsideFields> fields) {
    if (extras) {
        extras->unheaded = std::move(fields);
        if (extras->empty()) extras.reset();
    } else if (fields) {
        extras = std::make_unique<EntryExtras>(EntryExtras{nullptr, {}, nullptr, nullptr, std::move(fields)});
    }
}

void CimEntry::set_described_alone(const DescribedAlone& alone) {
    if (extras) {
        extras->described_alone = alone;
        if (extras->empty()) extras.reset();
    } else if (!alone.empty()) {
        extras = std::make_unique<EntryExtras>(EntryExtras{nullptr, alone, nullptr, nullptr, nullptr});
    }
}

void CimEntry::join_described_alone(const DescribedAlone& other) {
    // Joining what says nothing changes nothing.
    if (other.empty()) return;
    if (!extras) extras = std::make_unique<EntryExtras>();
    extras->described_alone.join(other);
}

DescribedAlone DescribedAlone::of(std::uint16_t bit, bool with_mrid, morvane::ClassId cls) {
    DescribedAlone out;
    out.profiles = bit;
    out.with_mrid = with_mrid ? bit : std::uint16_t{0};
    if (bit != 0) out.classes[static_cast<std::size_t>(std::countr_zero(bit))] = cls;
    return out;
}

morvane::ClassId DescribedAlone::class_in(std::uint32_t bit) const noexcept {
    if ((profiles & bit) == 0) return morvane::kNoClass;
    return classes[static_cast<std::size_t>(std::countr_zero(bit))];
}

void DescribedAlone::join(const DescribedAlone& other) {
    profiles |= other.profiles;
    with_mrid |= other.with_mrid;
    gave |= other.gave;
    for (std::size_t i = 0; i < kProfiles; ++i) {
        const morvane::ClassId given = other.classes[i];
        morvane::ClassId& here = classes[i];
        // Of two classes of one line the more specific; of unrelated ones the first given.
        if (given == morvane::kNoClass) continue;
        if (here == morvane::kNoClass || morvane::is_same_or_subclass(given, here)) here = given;
    }
}

// The objects registration met more than once, or registered by their class alone
// (register_class), by the shard of each mRID in the entry table and, within a shard, in the order
// it first met them; each with the statements of all its descriptions so far and the class they
// give it. A shard's part is made when first written, by the one thread that works on the shard
// then.
class JoinedObjects {
public:
    struct Object {
        StoredObject* object;
        morvane::ClassId class_id;
        ObjectStatements statements;
    };
    struct Shard {
        // A deque: an object's place stays put while others are added.
        std::deque<Object> objects;
        std::unordered_map<const StoredObject*, std::size_t> where;
    };

    Object* find(std::size_t shard, const StoredObject* object) {
        Shard* part = shards[shard].get();
        if (part == nullptr) return nullptr;
        auto it = part->where.find(object);
        return it == part->where.end() ? nullptr : &part->objects[it->second];
    }
    Object& add(std::size_t shard, StoredObject* object, morvane::ClassId class_id, morvane::RdfBlock fields) {
        if (!shards[shard]) shards[shard] = std::make_unique<Shard>();
        Shard& part = *shards[shard];
        part.where.emplace(object, part.objects.size());
        part.objects.push_back(Object{object, class_id, ObjectStatements(std::move(fields))});
        return part.objects.back();
    }

    std::array<std::unique_ptr<Shard>, kEntryShards> shards;
};

namespace {

// The statements gathered for object (in entry shard `shard`), or null: none were.
JoinedObjects::Object* joined_object(const JoinedTable& table, std::size_t shard, const StoredObject& object) {
    JoinedObjects* joined = table.get();
    return joined != nullptr ? joined->find(shard, &object) : nullptr;
}

}  // namespace

JoinedTable& JoinedTable::operator=(JoinedTable&& other) noexcept {
    if (this != &other) {
        reset();
        table_.store(other.table_.exchange(nullptr, std::memory_order_relaxed), std::memory_order_relaxed);
    }
    return *this;
}

JoinedObjects& JoinedTable::made() {
    JoinedObjects* table = table_.load(std::memory_order_acquire);
    if (table != nullptr) return *table;
    auto fresh = std::make_unique<JoinedObjects>();
    // Threads joining objects of different shards may get here together: one table wins.
    if (table_.compare_exchange_strong(table, fresh.get(), std::memory_order_acq_rel)) return *fresh.release();
    return *table;
}

void JoinedTable::reset() noexcept { delete table_.exchange(nullptr, std::memory_order_acq_rel); }

const CimEntry* CimDataset::find(std::string_view mrid) const {
    const StoredObject* object = lookup(hashed(mrid));
    return object == nullptr ? nullptr : &object->second;
}

EntryShards& EntryTable::made() {
    EntryShards* table = table_.load(std::memory_order_acquire);
    if (table != nullptr) return *table;
    auto fresh = std::make_unique<EntryShards>();
    // Threads filling different shards of a new dataset may get here together: one table wins.
    if (table_.compare_exchange_strong(table, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
        return *fresh.release();
    }
    return *table;
}

const EntryMap& EntryTable::empty_shard() noexcept {
    // Never written and never taken apart (a dataset may be read while the process ends); an
    // empty table allocates nothing.
    alignas(EntryMap) static unsigned char storage[sizeof(EntryMap)];
    static const EntryMap* const empty = ::new (static_cast<void*>(storage)) EntryMap();
    return *empty;
}

CimEntry* CimDataset::find(std::string_view mrid) {
    StoredObject* object = lookup(hashed(mrid));
    return object == nullptr ? nullptr : &object->second;
}

void CimDataset::find_each(std::span<const std::string_view> keys, std::span<const StoredObject*> found) const {
    // In batches, each in four passes: hash every key and fetch its first slot; probe to the
    // slot of the key's hash and fetch that object; fetch its text; compare texts.
    constexpr std::size_t kBatch = 32;
    std::array<std::size_t, kBatch> hashes;
    std::array<const EntryMap::Slot*, kBatch> first;
    std::array<StoredObject*, kBatch> candidates;
    for (std::size_t begin = 0; begin < keys.size(); begin += kBatch) {
        const std::size_t n = std::min(kBatch, keys.size() - begin);
        for (std::size_t i = 0; i < n; ++i) {
            hashes[i] = MridHash{}(keys[begin + i]);
            first[i] = entries_[entry_shard_of(hashes[i])].home_of(hashes[i]);
            if (first[i] != nullptr) __builtin_prefetch(first[i]);
        }
        for (std::size_t i = 0; i < n; ++i) {
            candidates[i] = entries_[entry_shard_of(hashes[i])].first_of_hash(first[i], hashes[i]);
            if (candidates[i] != nullptr) __builtin_prefetch(candidates[i]);
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (candidates[i] != nullptr) __builtin_prefetch(candidates[i]->first.data());
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::string_view key = keys[begin + i];
            StoredObject* candidate = candidates[i];
            // A candidate of the same hash and another text (hardly ever) leaves the probe to lookup.
            if (candidate != nullptr && std::string_view(candidate->first) != key) {
                candidate = lookup(HashedMrid{key, hashes[i]});
            }
            found[begin + i] = candidate;
        }
    }
}

void CimDataset::contains_each(std::span<const std::string_view> keys, std::span<bool> found) const {
    constexpr std::size_t kBatch = 32;
    std::array<const StoredObject*, kBatch> objects;
    for (std::size_t begin = 0; begin < keys.size(); begin += kBatch) {
        const std::size_t n = std::min(kBatch, keys.size() - begin);
        find_each(keys.subspan(begin, n), std::span<const StoredObject*>(objects.data(), n));
        for (std::size_t i = 0; i < n; ++i) found[begin + i] = objects[i] != nullptr;
    }
}

CimDataset& CimDataset::operator=(CimDataset&& other) noexcept {
    if (this == &other) return *this;
    joined_ = std::move(other.joined_);
    entries_ = std::move(other.entries_);
    lists_ = std::move(other.lists_);
    slots_ = std::move(other.slots_);
    stray_ = std::move(other.stray_);
    unclassed_ = std::move(other.unclassed_);
    arenas_ = std::move(other.arenas_);
    return *this;
}

runtime::Arena& CimDataset::arena() {
    if (arenas_.empty()) arenas_.push_back(std::make_shared<runtime::Arena>());
    return *arenas_.front();
}

void CimDataset::adopt_arena(std::shared_ptr<runtime::Arena> arena) {
    if (arena == nullptr || std::find(arenas_.begin(), arenas_.end(), arena) != arenas_.end()) return;
    (void)this->arena();  // this dataset's own comes first
    arenas_.push_back(std::move(arena));
}

std::size_t CimDataset::size() const {
    std::size_t count = 0;
    for (const EntryMap& shard : entries_) count += shard.size();
    return count;
}

const morvane::CimElement* CimDataset::find_element(std::string_view mrid) const {
    const CimEntry* entry = find(mrid);
    return entry ? entry->element.get() : nullptr;
}

ClassRange CimDataset::range_of(std::string_view class_name, const ClassList& list) const {
    auto slots = slots_.find(class_name);
    // Only edits strike, and each keeps the count of its list's struck slots.
    if (slots == slots_.end() || slots->second.struck > list.size()) return ClassRange(list);
    return ClassRange(list, list.size() - slots->second.struck);
}

ClassRange CimDataset::of_class(std::string_view class_name) const {
    auto it = lists_.find(class_name);
    if (it == lists_.end()) return {};
    return range_of(class_name, it->second);
}

std::size_t CimDataset::count_of(std::string_view class_name) const { return of_class(class_name).size(); }

std::vector<std::string_view> CimDataset::sorted_mrids() const {
    std::vector<std::string_view> keys;
    keys.reserve(size());
    for (const auto& [mrid, entry] : *this) keys.emplace_back(mrid);
    sort_by_text(
        keys, [](std::string_view key) { return key; }, runtime::call_budget());
    return keys;
}

std::vector<const StoredObject*> CimDataset::in_mrid_order() const {
    std::vector<const StoredObject*> objects;
    objects.reserve(size());
    for (const StoredObject& object : *this) objects.push_back(&object);
    sort_by_text(
        objects, [](const StoredObject* object) { return std::string_view(object->first); }, runtime::call_budget());
    return objects;
}

void CimDataset::reserve(std::size_t n) { reserve_on(n, runtime::call_budget()); }

void CimDataset::reserve_on(std::size_t n, std::size_t threads) {
    // Each shard gets its share of n with some room, since the shares are only even on average.
    const std::size_t share = n / kEntryShards + n / (kEntryShards * 16) + 1;
    entries_.made();
    // A small dataset (one small file) makes each shard's slots when its first object comes:
    // most of its shards hold one object or none.
    if (share <= EntryMap::smallest_capacity()) return;
    // A large table grows on several threads, a shard each.
    runtime::parallel_for(kEntryShards, n >= kParallelMergeFrom ? threads : 1, [&](std::size_t s) {
        entries_[s].reserve(share);  // never shrinks
    });
}

ClassList& CimDataset::list_of(std::string_view class_name) {
    auto it = lists_.find(class_name);
    if (it != lists_.end()) return it->second;
    return lists_.emplace(std::string(class_name), ClassList{}).first->second;
}

ClassList& CimDataset::class_list(std::string_view class_name) { return list_of(class_name); }

void CimDataset::note_listed(std::string_view class_name, const StoredObject& object) {
    if (object.second.element && object.second.element->type_name() == class_name) return;
    note_stray(class_name);
}

void CimDataset::note_stray(std::string_view class_name) {
    if (std::find(stray_.begin(), stray_.end(), class_name) == stray_.end()) stray_.emplace_back(class_name);
}

CimDataset::ListSlots& CimDataset::slots_of(std::string_view class_name, ClassList& list) {
    auto it = slots_.find(class_name);
    if (it == slots_.end()) it = slots_.emplace(std::string(class_name), ListSlots{}).first;
    ListSlots& slots = it->second;
    if (slots.data != list.data() || slots.indexed > list.size()) {
        // The list was reallocated, or changed by someone else: index it anew.
        slots.where.clear();
        slots.indexed = 0;
        slots.struck = 0;
    }
    for (std::size_t i = slots.indexed; i < list.size(); ++i) {
        if (list[i] == nullptr) {
            ++slots.struck;
            continue;
        }
        slots.where[list[i]].push_back(i);
    }
    slots.indexed = list.size();
    slots.data = list.data();
    return slots;
}

void CimDataset::compact(ClassList& list, ListSlots& slots) {
    std::erase(list, nullptr);
    slots.where.clear();
    slots.indexed = 0;
    slots.struck = 0;
    slots.data = nullptr;  // indexed again on the next edit
}

void CimDataset::strike(std::string_view class_name, const StoredObject* object) {
    auto it = lists_.find(class_name);
    if (it == lists_.end()) return;
    ClassList& list = it->second;
    ListSlots& slots = slots_of(class_name, list);
    auto where = slots.where.find(object);
    if (where == slots.where.end()) return;
    for (std::size_t position : where->second) list[position] = nullptr;
    slots.struck += where->second.size();
    slots.where.erase(where);
    // Compacting once the struck slots outnumber the listed items keeps each strike O(1)
    // amortised and the list at most twice its live length.
    if (slots.struck * 2 > list.size()) compact(list, slots);
}

void CimDataset::list_once(std::string_view class_name, StoredObject* object) {
    ClassList& list = list_of(class_name);
    if (!slots_of(class_name, list).where.contains(object)) {
        // Indexed on the next edit of the class, together with anything appended meanwhile.
        list.push_back(object);
        note_listed(class_name, *object);
    }
}

void CimDataset::compact_index() {
    build_joined();
    for (auto& [class_name, slots] : slots_) {
        if (slots.struck == 0) continue;
        auto list = lists_.find(class_name);
        if (list != lists_.end()) compact(list->second, slots);
    }
    // With no struck slot left the index holds nothing that cannot be rebuilt; the next edit
    // rebuilds what it needs rather than keeping it in memory beside a large dataset.
    slots_.clear();
}

void CimDataset::prepare_strikes(std::string_view class_name) {
    if (auto it = lists_.find(class_name); it != lists_.end()) (void)slots_of(class_name, it->second);
    for (const std::string& stray : stray_) {
        if (auto it = lists_.find(stray); it != lists_.end()) (void)slots_of(stray, it->second);
    }
}

void CimDataset::set(std::string_view mrid, std::unique_ptr<morvane::CimElement> element,
                     std::optional<morvane::RdfBlock> given) {
    // Everything that allocates comes first: the block, the new class's list with room for one
    // more item, the slot indexes that striking and listing read, and the node of a new object.
    // What follows allocates nothing, so a failure changes nothing.
    const std::string_view new_class = element->type_name();
    const HashedMrid key = hashed(mrid);
    EntryMap& shard = shard_of(key);
    StoredObject* existing = shard.find(key);
    const bool moves = existing != nullptr && existing->second.element &&
                       existing->second.element->type_name() != new_class;
    // An object replaced by one of its class is listed under it already, while every list names
    // objects of its own class only: its list and that list's index stay as they are (building
    // the index, after a merge, would cost as much as the class holds objects).
    const bool stays_listed = existing != nullptr && existing->second.element && !moves && stray_.empty();
    morvane::RdfBlock block = given ? std::move(*given) : element->to_block();
    // What it keeps beside it: of the fields its files read aside, those the block states, and how
    // documents described it by its identifier alone; an object given under the mRID of one
    // removed, what that one had.
    const auto removed = existing == nullptr ? removed_.find(mrid) : removed_.end();
    std::unique_ptr<EntryExtras> extras;
    if (existing != nullptr) {
        extras = extras_kept(existing->second.extras.get(), block);
    } else if (removed != removed_.end()) {
        extras = extras_kept(removed->second.extras.get(), block);
    }
    const bool had_list = lists_.find(new_class) != lists_.end();
    try {
        if (!stays_listed) {
            ClassList& list = list_of(new_class);
            // Grown as push_back would grow it (the index is rebuilt only when the storage moves).
            if (list.size() == list.capacity()) list.reserve(std::max<std::size_t>(4, list.size() * 2));
            (void)slots_of(new_class, list);
        }
        if (moves) prepare_strikes(existing->second.element->type_name());
        if (existing == nullptr) {
            CimEntry entry{std::move(block), std::move(element)};
            if (removed != removed_.end()) {
                entry.source_profiles = removed->second.source_profiles;
                entry.kept_profiles = removed->second.kept_profiles;
                entry.edited = removed->second.edited;
                entry.extras = std::move(extras);
            }
            EntryMap::node_type node = EntryMap::node_type::make(mrid, std::move(entry));
            existing = shard.insert(key.hash, node).position;
            list_once(new_class, existing);
            if (removed != removed_.end()) removed_.erase(removed);
            return;
        }
    } catch (...) {
        // A list made for the object goes again, with its index (found without allocating).
        if (!had_list) {
            if (auto it = lists_.find(new_class); it != lists_.end()) lists_.erase(it);
            if (auto it = slots_.find(new_class); it != slots_.end()) slots_.erase(it);
        }
        throw;
    }
    if (moves) strike(existing->second.element->type_name(), existing);
    // A replaced object still comes from the documents it was read from.
    existing->second = CimEntry{std::move(block),
                                std::move(element),
                                existing->second.source_profiles,
                                existing->second.kept_profiles,
                                nullptr,
                                std::move(extras),
                                0,
                                true};
    if (!stays_listed) list_once(new_class, existing);
}

void CimDataset::merge(CimDataset&& other) {
    // Outside the current call: its stop request is not heard, by the parts on other threads
    // either, while its budget still bounds them.
    const std::size_t budget = runtime::call_budget();
    const runtime::CallScope whole(nullptr);
    merge_into(std::move(other), nullptr, nullptr, budget);
}

void CimDataset::build_pending(PendingElements& pending, std::size_t threads) {
    std::size_t count = 0;
    for (const std::vector<CimEntry*>& shard : pending) count += shard.size();
    if (count == 0) return;
    const morvane::BlockRegistry& constructors = block_constructors();
    // Each shard's objects in address order, each once, on the thread that takes the shard. A
    // failure while building an element (running out of memory) is passed on as merge would.
    runtime::parallel_for(kEntryShards, count >= kParallelMergeFrom ? threads : 1, [&](std::size_t s) {
        std::vector<CimEntry*>& entries = pending[s];
        std::sort(entries.begin(), entries.end());
        entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
        runtime::StopCounter stop;
        for (CimEntry* entry : entries) {
            stop.tick();
            rebuild_from_block(*entry, constructors);
        }
        std::vector<CimEntry*>().swap(entries);
    });
}

// An incoming object met again that refines the stored one's class.
struct CimDataset::Refining {
    StoredObject* into;
    EntryMap::node_type node;
};

// What the pass over one shard leaves for the steps after it.
struct CimDataset::ShardOutcome {
    std::vector<std::pair<morvane::ClassId, StoredObject*>> added;  // the new objects, by class
    std::size_t met = 0;                                            // objects met again (refinements aside)
    std::vector<Refining> refining;
    std::vector<CimEntry*> pending;
    std::vector<EntryMap::node_type> leftovers;  // the incoming copies of objects met again, when kept
    // merge_or_nothing only, what puts the shard back: the new objects moved in, the objects met
    // again with their entries before, and the moved nodes of new objects copied (rehomed).
    std::vector<StoredObject*> moved;
    EntriesBefore replaced;
    std::vector<EntryMap::node_type> rehomed;
};

namespace {

// What the passes over every shard found: the new objects, the objects met again, and whether
// any object was refined to a subclass.
struct MergeTally {
    std::size_t added = 0;
    std::size_t met = 0;
    bool refined = false;
};

// (A template: the outcome type is the dataset's own.)
template <class Outcomes>
MergeTally tally(const Outcomes& outcomes) {
    MergeTally t;
    for (const auto& out : outcomes) {
        t.added += out.added.size();
        t.met += out.met;
        t.refined = t.refined || !out.refining.empty();
    }
    return t;
}

}  // namespace

// A merge whose objects are nearly all met again (a steady-state or topology file over the
// equipment) copies its few new ones, at most one for this many joined, into this dataset's
// memory instead of moving them: the incoming memory then holds only joined copies and is given
// back with them, not kept for the life of the merged dataset.
constexpr std::size_t kCopyNewUpTo = 8;

// A merge from a dataset whose memory is this small (a file of a few hundred objects; the
// small files of one set) copies every new object, however many of its objects are new: a
// dataset keeps one arena rather than one per file, and each file's memory goes with its
// joined copies. The count bounds the copies of a small dataset's objects on the heap.
namespace {

constexpr std::size_t kCopyFromBytesUpTo = std::size_t{256} << 10;
constexpr std::size_t kCopyFromObjectsUpTo = 4096;

bool small_memory(const CimDataset::Arenas& arenas, std::size_t objects) {
    if (arenas.empty() || objects > kCopyFromObjectsUpTo) return false;
    std::size_t bytes = 0;
    for (const std::shared_ptr<runtime::Arena>& arena : arenas) bytes += arena->chunk_bytes();
    return bytes <= kCopyFromBytesUpTo;
}

}  // namespace

void CimDataset::take_whole(CimDataset&& other, ClassLists&& incoming_lists, bool lists_exact, ClassLists* own,
                            std::size_t threads) {
    compact_index();
    // Nothing to combine: take the entries whole (their nodes, so own's items stay valid).
    entries_ = std::move(other.entries_);
    for (EntryMap& shard : other.entries_) shard.clear();
    if (lists_exact) {
        // Each incoming list in mRID order, without its repeats: the classes sorted on several
        // threads.
        std::vector<ClassList*> sorting;
        for (auto& [class_name, list] : incoming_lists) {
            if (list.empty()) continue;
            ClassList& mine = list_of(class_name);
            if (own != nullptr) {
                mine = list;
            } else {
                mine = std::move(list);
            }
            sorting.push_back(&mine);
        }
        std::sort(sorting.begin(), sorting.end(), [](const ClassList* a, const ClassList* b) {
            return a->size() > b->size();  // the largest first
        });
        runtime::parallel_for(sorting.size(), threads, [&](std::size_t i) {
            ClassList& list = *sorting[i];
            // The largest classes (the equipment file's terminals) sort on several threads of
            // their own, as append_new sorts them: sorted alone, the largest would be most of
            // the merge's time.
            sort_by_text(
                list, [](const StoredObject* object) { return std::string_view(object->first); },
                list.size() >= kSortOnThreadsFrom ? threads : 1);
            list.erase(std::unique(list.begin(), list.end()), list.end());
        });
    } else {
        std::vector<std::pair<std::string_view, StoredObject*>> listed;  // (mRID, object)
        listed.reserve(size());
        for (StoredObject& object : *this) {
            if (object.second.element) listed.emplace_back(object.first, &object);
        }
        sort_by_text(
            listed, [](const auto& item) { return item.first; }, threads);
        runtime::StopCounter stop;
        for (const auto& [mrid, object] : listed) {
            stop.tick();
            list_of(object->second.element->type_name()).push_back(object);
        }
    }
    if (own != nullptr) *own = std::move(incoming_lists);
}

std::vector<CimDataset::ShardOutcome> CimDataset::merge_shards(CimDataset& other, bool defer, bool keep_leftovers,
                                                               std::size_t threads) {
    // Made here, once, rather than by the first of the threads below.
    entries_.made();
    other.entries_.made();
    std::vector<ShardOutcome> outcomes(kEntryShards);
    // A pass stopped half-way (Ctrl-C in a validation) ends the call without taking apart here
    // what the passes took apart so far.
    const runtime::WhenStopped release_if_stopped([&] { release_outcomes(other.arenas_, outcomes); });
    const morvane::BlockRegistry& constructors = block_constructors();
    // Shard s of other meets shard s of this dataset only, so the shards are merged on several
    // threads: new objects move in (their nodes, so they keep their addresses), and objects met
    // again join their fields to the stored ones, each stored object on the thread of its shard.
    runtime::parallel_for(kEntryShards, threads, [&](std::size_t s) {
        EntryMap& from = other.entries_[s];
        EntryMap& into = entries_[s];
        ShardOutcome& out = outcomes[s];
        out.added.reserve(from.size());
        runtime::StopCounter stop;
        // Each incoming object's slot carries its hash: it is looked up and stored by that. What
        // its handling reads is fetched in three steps while the objects before it are handled:
        // its slot here and its node; then the stored object of its hash (read from that slot)
        // and its element; then the stored object's key and element.
        // An object's element pointer lies a cache line past its key: both lines are asked for.
        const auto ahead = [&](std::size_t hash, const StoredObject* object) {
            if (const EntryMap::Slot* home = into.home_of(hash)) prefetch_line(home);
            prefetch_line(object);
            prefetch_line(&object->second.element);
        };
        const auto nearer = [&](std::size_t hash, const StoredObject* object) {
            if (const StoredObject* stored = into.first_of_hash(into.home_of(hash), hash)) {
                prefetch_line(stored);
                prefetch_line(&stored->second.element);
            }
            if (const morvane::CimElement* element = object->second.element.get()) prefetch_line(element);
        };
        const auto next = [&](std::size_t hash, const StoredObject*) {
            if (const StoredObject* stored = into.first_of_hash(into.home_of(hash), hash)) {
                prefetch_line(stored->first.data());
                if (const morvane::CimElement* element = stored->second.element.get()) prefetch_line(element);
            }
        };
        from.drain(
            [&](std::size_t hash, EntryMap::node_type& node) {
                stop.tick();
                const EntryMap::InsertResult stored = into.insert(hash, node);
                if (stored.inserted) {
                    const morvane::CimElement* element = stored.position->second.element.get();
                    if (element != nullptr) out.added.emplace_back(element->class_id(), stored.position);
                    return;
                }
                StoredObject* const object = stored.position;
                CimEntry& target = object->second;
                target.set_aside(joined_aside(target, node.mapped()));
                target.set_described_alone(joined_alone(target, node.mapped()));
                if (joins_unheaded(target, node.mapped())) target.set_unheaded(joined_unheaded(target, node.mapped()));
                target.source_profiles |= node.mapped().source_profiles;
                target.kept_profiles |= node.mapped().kept_profiles;
                join_unclassed_of(target, node.mapped());
                if (refines(target.element.get(), node.mapped().element.get())) {
                    out.refining.push_back({object, std::move(node)});
                    return;
                }
                ++out.met;
                // Two copies whose elements render what was read join element to element (the most
                // common case: the fields of one object spread over several profiles). Otherwise an
                // object that keeps no block of its own is built anew at once, giving back the block
                // its join renders, rather than holding it until the deferred elements are built.
                if (!join_rendered(target, node.mapped())) {
                    const bool kept_whole = block_kept(target);
                    join_fields(target, std::move(node.mapped()));
                    if (defer && kept_whole) {
                        out.pending.push_back(&target);
                    } else {
                        rebuild_from_block(target, constructors);
                    }
                }
                // Freed here, on the shard's thread, while it is in the cache (the node goes at the
                // end of this pass). When the caller's lists still name it, only its key is kept
                // (they are pointed at the stored object by it); its element and fields go now.
                if (keep_leftovers) {
                    node.mapped() = CimEntry{};
                    out.leftovers.push_back(std::move(node));
                }
            },
            ahead, nearer, next);
    });
    return outcomes;
}

void CimDataset::rehome_added(std::vector<ShardOutcome>& outcomes, bool keep_leftovers, std::size_t threads) {
    runtime::parallel_for(kEntryShards, threads, [&](std::size_t s) {
        EntryMap& into = entries_[s];
        runtime::StopCounter stop;
        for (auto& [class_id, object] : outcomes[s].added) {
            stop.tick();
            const CimEntry& moved = object->second;
            CimEntry copy{moved.block,           moved.element ? morvane::copy_record(*moved.element) : nullptr,
                          moved.source_profiles, moved.kept_profiles,
                          moved.field_order,     moved.copy_extras()};
            EntryMap::node_type made = EntryMap::node_type::make(object->first, std::move(copy));
            StoredObject* const made_object = made.get();
            // The copy takes the moved object's slot.
            EntryMap::node_type node = into.replace(MridHash{}(object->first), object, std::move(made));
            object = made_object;
            // The caller's lists name the moved node until they are pointed at the copy.
            if (keep_leftovers) outcomes[s].leftovers.push_back(std::move(node));
        }
    });
}

std::vector<std::pair<morvane::ClassId, StoredObject*>> CimDataset::relist_refined(
    std::vector<ShardOutcome>& outcomes) {
    // Objects whose incoming class refines the stored one (few) move between class lists here,
    // in mRID order; they join the incoming class's list among that class's new objects.
    std::vector<Refining*> refining;
    for (ShardOutcome& out : outcomes) {
        for (Refining& r : out.refining) refining.push_back(&r);
    }
    std::sort(refining.begin(), refining.end(),
              [](const Refining* a, const Refining* b) { return a->into->first < b->into->first; });
    const morvane::BlockRegistry& constructors = block_constructors();
    std::vector<std::pair<morvane::ClassId, StoredObject*>> relisted;
    runtime::StopCounter stop;
    for (Refining* r : refining) {
        stop.tick();
        // The incoming object says more precisely what the object is: it takes the incoming
        // class and keeps the stored fields under the incoming ones.
        StoredObject* const object = r->into;
        CimEntry& target = object->second;
        CimEntry& incoming = r->node.mapped();
        const std::string_view old_class = target.element->type_name();
        const std::string_view new_class = incoming.element->type_name();
        morvane::RdfBlock block = take_fields(target);
        block.merge_from(take_fields(incoming));
        block.class_name = std::string(new_class);
        auto ctor = constructors.find(new_class);
        std::unique_ptr<morvane::CimElement> element = ctor != constructors.end() ? ctor->second(block)
                                                                                  : std::move(incoming.element);
        // The old class name may live in the element being replaced: strike first.
        strike(old_class, object);
        target.plain_under = 0;
        target.element = std::move(element);
        target.block = std::move(block);
        rejudge_unclassed(target);
        release_block_if_rendered(target);
        const std::string_view final_class = target.element->type_name();
        if (!slots_of(final_class, list_of(final_class)).where.contains(object)) {
            relisted.emplace_back(target.element->class_id(), object);
        }
    }
    return relisted;
}

void CimDataset::append_new(std::vector<ShardOutcome>& outcomes,
                            std::vector<std::pair<morvane::ClassId, StoredObject*>>&& relisted, std::size_t threads) {
    // The new objects (and the refined ones) appended to their classes' lists, each class's in
    // mRID order: grouped by class here, each class sorted on a thread of the executor.
    const std::size_t class_count = morvane::all_classes().size();
    std::vector<std::size_t> per_class(class_count, 0);
    for (const ShardOutcome& out : outcomes) {
        for (const auto& [class_id, object] : out.added) ++per_class[class_id];
    }
    for (const auto& [class_id, object] : relisted) ++per_class[class_id];
    std::vector<std::vector<StoredObject*>> grouped(class_count);
    std::vector<std::pair<morvane::ClassId, ClassList*>> appending;
    for (std::size_t c = 0; c < class_count; ++c) {
        if (per_class[c] == 0) continue;
        grouped[c].reserve(per_class[c]);
        appending.emplace_back(static_cast<morvane::ClassId>(c),
                               &list_of(morvane::class_info(static_cast<morvane::ClassId>(c)).name));
    }
    for (ShardOutcome& out : outcomes) {
        for (const auto& [class_id, object] : out.added) grouped[class_id].push_back(object);
        std::vector<std::pair<morvane::ClassId, StoredObject*>>().swap(out.added);
    }
    for (const auto& [class_id, object] : relisted) grouped[class_id].push_back(object);
    std::sort(appending.begin(), appending.end(), [&](const auto& a, const auto& b) {
        return per_class[a.first] > per_class[b.first];  // the largest first
    });
    runtime::parallel_for(appending.size(), threads, [&](std::size_t i) {
        std::vector<StoredObject*>& objects = grouped[appending[i].first];
        // The largest classes come first and sort on several threads of their own.
        sort_by_text(
            objects, [](const StoredObject* object) { return std::string_view(object->first); },
            objects.size() >= kSortOnThreadsFrom ? threads : 1);
        ClassList& list = *appending[i].second;
        list.insert(list.end(), objects.begin(), objects.end());
        std::vector<StoredObject*>().swap(objects);
    });
}

void CimDataset::point_at_stored(ClassLists& own, std::size_t threads) {
    // An item's mRID finds the stored object (the incoming copies are freed only after this),
    // in spans on the executor.
    struct Span {
        ClassList* list;
        std::size_t begin, end;
    };
    constexpr std::size_t kSpan = 4096;
    std::vector<Span> spans;
    for (auto& [class_name, list] : own) {
        for (std::size_t at = 0; at < list.size(); at += kSpan)
            spans.push_back({&list, at, std::min(list.size(), at + kSpan)});
    }
    runtime::parallel_for(spans.size(), threads, [&](std::size_t k) {
        const Span& span = spans[k];
        // In batches whose look-ups overlap: fetch every item's node, then its text; hash each and
        // fetch its first slot; then look each up.
        constexpr std::size_t kBatch = 32;
        std::array<std::size_t, kBatch> hashes;
        for (std::size_t begin = span.begin; begin < span.end; begin += kBatch) {
            StoredObject** items = span.list->data() + begin;
            const std::size_t n = std::min(kBatch, span.end - begin);
            for (std::size_t i = 0; i < n; ++i) {
                if (items[i] != nullptr) __builtin_prefetch(items[i]);
            }
            for (std::size_t i = 0; i < n; ++i) {
                if (items[i] != nullptr) __builtin_prefetch(items[i]->first.data());
            }
            for (std::size_t i = 0; i < n; ++i) {
                if (items[i] == nullptr) continue;
                hashes[i] = MridHash{}(items[i]->first);
                entries_[entry_shard_of(hashes[i])].prefetch(hashes[i]);
            }
            for (std::size_t i = 0; i < n; ++i) {
                if (items[i] == nullptr) continue;
                if (StoredObject* stored = lookup(HashedMrid{items[i]->first, hashes[i]})) items[i] = stored;
            }
        }
    });
}

void CimDataset::merge_into(CimDataset&& other, PendingElements* pending, ClassLists* own, std::size_t threads) {
    // What the merge makes lives in this dataset's memory. The incoming objects that move in stay
    // in other's, which this dataset then keeps as well; when none moves in (every object was met
    // again and joined), other's memory holds only the copies and goes with them. A merge that
    // ends early keeps it.
    const bool small_incoming = small_memory(other.arenas_, other.size());
    // A dataset that holds nothing and has no memory yet takes a small incoming dataset's as its
    // own: the objects it takes whole are there, and what later merges copy joins them.
    if (small_incoming && arenas_.empty() && empty()) arenas_ = other.arenas_;
    const runtime::ArenaScope in_this(&arena());
    const Arenas incoming = other.arenas_;
    arenas_.reserve(arenas_.size() + incoming.size());
    struct KeepIncoming {
        CimDataset& into;
        const Arenas& incoming;
        bool keep = true;
        ~KeepIncoming() {
            if (!keep) return;
            for (const std::shared_ptr<runtime::Arena>& arena : incoming) into.adopt_arena(arena);  // room reserved
        }
    } keep_incoming{*this, incoming};
    other.compact_index();
    if (unclassed_ || other.unclassed_) {
        join_unclassed_before(other);
        take_unclassed_of(other);
    }
    // When no list of other names an object outside its own class (or one without an element),
    // its lists hold every object that has an element exactly under its class, repeats aside.
    const bool lists_exact = other.stray_.empty();
    ClassLists incoming_lists = std::move(other.lists_);
    other.lists_.clear();
    other.slots_.clear();
    other.stray_.clear();
    const std::size_t incoming_count = other.size();
    if (incoming_count < kParallelMergeFrom) threads = 1;
    // The incoming objects are visited, and new ones listed, in ascending mRID order, so that
    // the lists grow the same way on every run.
    if (empty()) {
        take_whole(std::move(other), std::move(incoming_lists), lists_exact, own, threads);
        return;
    }
    if (own != nullptr) *own = std::move(incoming_lists);
    const std::size_t size_before = size();
    reserve_on(size_before + incoming_count, threads);
    // own names the incoming copies until it is brought up to date below: they stay until then.
    std::vector<ShardOutcome> outcomes = merge_shards(other, pending != nullptr, own != nullptr, threads);
    const runtime::WhenStopped release_if_stopped([&] { release_outcomes(incoming, outcomes); });
    const auto [added, met, refined] = tally(outcomes);
    // New objects without an element are never copied: they keep the incoming memory too.
    const bool bare = size() - size_before > added;
    const bool rehomed = !refined && !bare && added > 0 && (added * kCopyNewUpTo <= met || small_incoming);
    if (rehomed) rehome_added(outcomes, own != nullptr, threads);
    keep_incoming.keep = refined || bare || (added > 0 && !rehomed);
    append_new(outcomes, relist_refined(outcomes), threads);
    compact_index();
    if (own != nullptr) {
        std::size_t moved = rehomed ? added : 0;
        for (const ShardOutcome& out : outcomes) moved += out.met + out.refining.size();
        if (moved > 0) point_at_stored(*own, threads);
    }
    if (pending != nullptr) {
        for (std::size_t s = 0; s < kEntryShards; ++s) {
            std::vector<CimEntry*>& deferred = outcomes[s].pending;
            (*pending)[s].insert((*pending)[s].end(), deferred.begin(), deferred.end());
        }
    }
    // What is left of the incoming copies is taken apart here, shard by shard on the threads of
    // the merge, so that their memory (the incoming arenas, when nothing moved in) goes back as
    // the merge ends rather than whenever a worker gets to it: the caller may be decoding the
    // next file meanwhile.
    if (own != nullptr) {
        runtime::parallel_for(kEntryShards, threads,
                              [&](std::size_t s) { std::vector<EntryMap::node_type>().swap(outcomes[s].leftovers); });
    }
}

void CimDataset::hold_unclassed(morvane::RdfBlock&& block) {
    if (!unclassed_) unclassed_ = std::make_unique<UnclassedTable>();
    auto [held, inserted] = unclassed_->try_emplace(block.id);
    if (inserted) {
        held->second.block = std::move(block);
        return;
    }
    held->second.block.merge_from(std::move(block));
}

void CimDataset::join_unclassed_before(CimDataset& other) {
    if (!unclassed_ || unclassed_->empty() || other.empty()) return;
    const morvane::BlockRegistry& constructors = block_constructors();
    // The statements held here for an object other types come first, then other's, as a
    // description of an earlier file that typed it would be joined; the object is other's from
    // then on, and holds the profiles of both. The smaller side is walked.
    const auto join = [&](CimEntry& entry, UnclassedStatements&& held) {
        std::shared_ptr<const AsideFields> aside = aside_with_unclassed(entry, held);
        std::shared_ptr<const AsideFields> unclassed = unclassed_with(entry, held);
        const ProfileBits gave = gave_more_than_identifier(held);
        std::shared_ptr<const AsideFields> unheaded = unheaded_with(entry, held);
        morvane::RdfBlock joined = std::move(held.block);
        joined.merge_from(take_fields(entry));
        joined.class_name = entry.element->type_name();
        joined.id = std::string(std::string_view(entry.element->id));
        auto ctor = constructors.find(entry.element->type_name());
        std::unique_ptr<morvane::CimElement> element = ctor != constructors.end() ? ctor->second(joined)
                                                                                  : std::move(entry.element);
        const ProfileBits profiles = entry.source_profiles | held.profiles;
        const ProfileBits kept = entry.kept_profiles;
        std::unique_ptr<EntryExtras> extras = std::move(entry.extras);
        entry = keep_block_unless_rendered(std::move(joined), std::move(element));
        entry.source_profiles = profiles;
        entry.kept_profiles = kept;
        entry.extras = std::move(extras);
        entry.set_aside(std::move(aside));
        entry.set_unclassed(std::move(unclassed));
        note_gave_more(entry, gave);
        entry.set_unheaded(std::move(unheaded));
    };
    if (unclassed_->size() <= other.size()) {
        for (auto held = unclassed_->begin(); held != unclassed_->end();) {
            CimEntry* entry = other.find(held->first);
            if (entry == nullptr || !entry->element) {
                ++held;
                continue;
            }
            join(*entry, std::move(held->second));
            held = unclassed_->erase(held);
        }
    } else {
        for (auto& [mrid, entry] : other) {
            if (!entry.element) continue;
            auto held = unclassed_->find(std::string_view(mrid));
            if (held == unclassed_->end()) continue;
            join(entry, std::move(held->second));
            unclassed_->erase(held);
            if (unclassed_->empty()) break;
        }
    }
}

void CimDataset::take_unclassed_of(CimDataset& other) {
    if (!other.unclassed_) return;
    const morvane::BlockRegistry& constructors = block_constructors();
    std::unique_ptr<UnclassedTable> incoming = std::move(other.unclassed_);
    for (auto& [mrid, held] : *incoming) {
        // Copied into this dataset's memory (the current arena): other's may go with it.
        morvane::RdfBlock block = held.block;
        if (CimEntry* entry = find(mrid); entry != nullptr && entry->element) {
            // After the statements of the object stored here, as a later file's description that
            // typed it would be joined.
            std::shared_ptr<const AsideFields> aside = aside_with_unclassed(*entry, held);
            std::shared_ptr<const AsideFields> unclassed = unclassed_with(*entry, held);
            const ProfileBits gave = gave_more_than_identifier(held);
            std::shared_ptr<const AsideFields> unheaded = unheaded_with(*entry, held);
            own_block(*entry).merge_from(std::move(block));
            rebuild_from_block(*entry, constructors);
            entry->source_profiles |= held.profiles;
            entry->set_aside(std::move(aside));
            entry->set_unclassed(std::move(unclassed));
            note_gave_more(*entry, gave);
            entry->set_unheaded(std::move(unheaded));
            continue;
        }
        if (!unclassed_) unclassed_ = std::make_unique<UnclassedTable>();
        auto [here, inserted] = unclassed_->try_emplace(mrid);
        if (inserted) {
            here->second.block = std::move(block);
            here->second.profiles = held.profiles;
            here->second.stated_in = held.stated_in;
        } else {
            join_unclassed(here->second, std::move(block), held.profiles);
        }
    }
}

void CimDataset::merge_or_nothing(CimDataset& other, MetAgain* met_again) {
    if (&other == this) return;
    // Outside the current call, as merge.
    std::size_t threads = runtime::call_budget();
    const runtime::CallScope whole(nullptr);
    const runtime::ArenaScope in_this(&arena());
    compact_index();
    other.compact_index();
    // Everything taken here (the arenas to keep, the lists as they were) is taken before the first
    // change. Locals go in reverse order: the incoming arenas outlive what the outcomes hold.
    const Arenas incoming = other.arenas_;
    arenas_.reserve(arenas_.size() + incoming.size());
    const auto adopt_incoming = [&]() noexcept {
        for (const std::shared_ptr<runtime::Arena>& arena : incoming) adopt_arena(arena);  // room reserved
    };
    const auto leave_other_empty = [&]() noexcept {
        // Its tables' buckets may live in its arenas: they go now, while the arenas are held here.
        for (EntryMap& shard : other.entries_) {
            EntryMap none;
            shard.swap(none);
        }
        other.lists_.clear();
        other.slots_.clear();
        other.stray_.clear();
        other.arenas_.clear();
    };
    const std::size_t incoming_count = other.size();
    if (incoming_count < kParallelMergeFrom) threads = 1;
    ClassLists lists_before = lists_;
    if (empty()) {
        // The entries are taken whole, and other's lists copied (not taken): both go back whole.
        ClassLists incoming_lists = other.lists_;
        try {
            take_whole(std::move(other), std::move(incoming_lists), other.stray_.empty(), nullptr, threads);
        } catch (...) {
            if (!empty()) other.entries_ = std::move(entries_);  // the entries were taken: they go back
            lists_ = std::move(lists_before);
            slots_.clear();
            throw;
        }
        if (incoming_count > 0) adopt_incoming();
        leave_other_empty();
        return;
    }
    // Both tables exist before any shard is touched: putting things back never has to make one.
    other.entries_.made();
    std::vector<ShardOutcome> outcomes(kEntryShards);
    std::vector<Refining*> refining;
    EntriesBefore refined_before;
    try {
        // Each shard gets room for every incoming object of its shard: moving one in never
        // rehashes (the standard reserve also shrinks a larger table: skipped then).
        runtime::parallel_for(kEntryShards, threads, [&](std::size_t s) {
            EntryMap& shard = entries_[s];
            shard.reserve(shard.size() + std::as_const(other.entries_)[s].size());  // never shrinks
        });
        runtime::parallel_for(kEntryShards, threads,
                              [&](std::size_t s) { merge_shard_undoable(other, s, outcomes[s]); });
        const auto [added, met, refined] = tally(outcomes);
        const bool rehomed = !refined && added > 0 && added * kCopyNewUpTo <= met;
        if (rehomed) rehome_added_undoable(outcomes, threads);
        // New objects without an element are never copied: they keep the incoming memory too.
        const bool keep = refined || (added > 0 && !rehomed) ||
                          std::any_of(outcomes.begin(), outcomes.end(),
                                      [](const ShardOutcome& out) { return out.moved.size() > out.added.size(); });
        auto relisted = relist_refined_undoable(outcomes, refining, refined_before);
        append_new(outcomes, std::move(relisted), threads);
        compact_index();
        if (keep) adopt_incoming();
    } catch (...) {
        undo_merge(other, outcomes, refined_before);
        lists_ = std::move(lists_before);
        slots_.clear();
        throw;
    }
    leave_other_empty();
    // The entries before and the incoming copies are still held by the outcomes. What the
    // listener allocates is its own: none of it goes to this dataset's memory.
    if (met_again == nullptr) return;
    const runtime::ArenaScope heap(nullptr);
    for (ShardOutcome& out : outcomes) {
        for (std::size_t i = 0; i < out.replaced.size(); ++i) {
            met_again->met(out.replaced[i].first->second, out.replaced[i].second, out.leftovers[i].mapped());
        }
    }
    for (std::size_t i = 0; i < refining.size(); ++i) {
        met_again->met(refined_before[i].first->second, refined_before[i].second, refining[i]->node.mapped());
    }
}

void CimDataset::merge_shard_undoable(CimDataset& other, std::size_t s, ShardOutcome& out) {
    const morvane::BlockRegistry& constructors = block_constructors();
    EntryMap& from = other.entries_[s];
    EntryMap& into = entries_[s];
    // Each object is prepared (everything that allocates, the notes that put it back included)
    // before the one change that takes it in, which allocates nothing.
    out.added.reserve(from.size());
    out.moved.reserve(from.size());
    runtime::StopCounter stop;
    // A node the pass has not taken when something fails goes back into other's shard.
    from.drain([&](std::size_t hash, EntryMap::node_type& node) {
        stop.tick();
        const EntryMap::InsertResult stored = into.insert(hash, node);  // room reserved
        if (stored.inserted) {
            StoredObject* const object = stored.position;
            const morvane::CimElement* element = object->second.element.get();
            out.moved.push_back(object);  // room reserved
            if (element != nullptr) out.added.emplace_back(element->class_id(), object);
            return;
        }
        StoredObject* const object = stored.position;
        CimEntry& target = object->second;
        const CimEntry& incoming = node.mapped();
        if (refines(target.element.get(), incoming.element.get())) {
            out.refining.push_back({object, EntryMap::node_type{}});
            out.refining.back().node = std::move(node);
            return;
        }
        // The joined entry, made from copies of both sides as merge_shards joins them in place.
        CimEntry joined{target.block,
                        target.element ? morvane::copy_record(*target.element) : nullptr,
                        target.source_profiles | incoming.source_profiles,
                        target.kept_profiles | incoming.kept_profiles,
                        target.field_order,
                        make_extras(joined_aside(target, incoming), joined_alone(target, incoming))};
        joined.set_unheaded(joined_unheaded(target, incoming));
        join_unclassed_of(joined, incoming);
        if (!join_rendered(joined, incoming)) {
            own_block(joined).merge_from(copy_fields(incoming));
            rebuild_from_block(joined, constructors);
        }
        out.leftovers.emplace_back();  // an empty node until it is taken: put back as nothing
        out.replaced.emplace_back(object, CimEntry{});
        // From here on nothing allocates.
        out.leftovers.back() = std::move(node);
        out.replaced.back().second = std::move(target);
        target = std::move(joined);
        ++out.met;
    });
}

std::vector<std::pair<morvane::ClassId, StoredObject*>> CimDataset::relist_refined_undoable(
    std::vector<ShardOutcome>& outcomes, std::vector<Refining*>& refining, EntriesBefore& before) {
    // As relist_refined, with the joined entry made from copies and the entry before kept.
    for (ShardOutcome& out : outcomes) {
        for (Refining& r : out.refining) refining.push_back(&r);
    }
    std::vector<std::pair<morvane::ClassId, StoredObject*>> relisted;
    if (refining.empty()) return relisted;
    std::sort(refining.begin(), refining.end(),
              [](const Refining* a, const Refining* b) { return a->into->first < b->into->first; });
    const morvane::BlockRegistry& constructors = block_constructors();
    before.reserve(refining.size());
    relisted.reserve(refining.size());
    for (Refining* r : refining) {
        StoredObject* const object = r->into;
        CimEntry& target = object->second;
        const CimEntry& incoming = r->node.mapped();
        const std::string_view new_class = incoming.element->type_name();
        morvane::RdfBlock block = copy_fields(target);
        block.merge_from(copy_fields(incoming));
        block.class_name = std::string(new_class);
        auto ctor = constructors.find(new_class);
        std::unique_ptr<morvane::CimElement> element =
            ctor != constructors.end() ? ctor->second(block) : morvane::copy_record(*incoming.element);
        CimEntry joined{std::move(block),
                        std::move(element),
                        target.source_profiles | incoming.source_profiles,
                        target.kept_profiles | incoming.kept_profiles,
                        nullptr,
                        make_extras(joined_aside(target, incoming), joined_alone(target, incoming))};
        joined.set_unheaded(joined_unheaded(target, incoming));
        if (target.unclassed() || incoming.unclassed()) {
            joined.set_unclassed(joined_lists(target.unclassed(), incoming.unclassed()));
            rejudge_unclassed(joined);
        }
        release_block_if_rendered(joined);
        const std::string_view final_class = joined.element->type_name();
        ClassList& final_list = list_of(final_class);
        const bool listed = slots_of(final_class, final_list).where.contains(object);
        // Striking builds its index first: what can fail comes before the list changes, and
        // lists are put back whole by the caller anyway.
        prepare_strikes(target.element->type_name());
        strike(target.element->type_name(), object);
        before.emplace_back(object, std::move(target));  // room reserved

        target = std::move(joined);
        if (!listed) relisted.emplace_back(target.element->class_id(), object);
    }
    return relisted;
}

void CimDataset::rehome_added_undoable(std::vector<ShardOutcome>& outcomes, std::size_t threads) {
    runtime::parallel_for(kEntryShards, threads, [&](std::size_t s) {
        EntryMap& into = entries_[s];
        ShardOutcome& out = outcomes[s];
        out.rehomed.reserve(out.added.size());
        for (auto& [class_id, object] : out.added) {
            const CimEntry& moved = object->second;
            CimEntry copy{moved.block,           moved.element ? morvane::copy_record(*moved.element) : nullptr,
                          moved.source_profiles, moved.kept_profiles,
                          moved.field_order,     moved.copy_extras()};
            EntryMap::node_type made = EntryMap::node_type::make(object->first, std::move(copy));
            StoredObject* const made_object = made.get();
            // From here on nothing allocates: the copy takes the moved object's slot.
            out.rehomed.push_back(into.replace(MridHash{}(object->first), object, std::move(made)));  // room reserved
            object = made_object;
        }
    });
}

void CimDataset::undo_merge(CimDataset& other, std::vector<ShardOutcome>& outcomes,
                            EntriesBefore& refined_before) noexcept {
    // Every step moves what is there (nodes, entries) and allocates nothing: the tables keep the
    // room they had, and other's never shrank.
    for (std::size_t s = 0; s < kEntryShards; ++s) {
        EntryMap& into = entries_[s];
        ShardOutcome& out = outcomes[s];
        for (EntryMap::node_type& node : out.rehomed) {
            if (node.empty()) continue;
            const HashedMrid key = hashed(node.key());
            (void)into.extract(key);  // the copy, freed
            into.insert(key.hash, node);
        }
    }
    for (auto it = refined_before.rbegin(); it != refined_before.rend(); ++it)
        it->first->second = std::move(it->second);
    for (std::size_t s = 0; s < kEntryShards; ++s) {
        EntryMap& into = entries_[s];
        EntryMap& from = other.entries_[s];
        ShardOutcome& out = outcomes[s];
        for (auto it = out.replaced.rbegin(); it != out.replaced.rend(); ++it)
            it->first->second = std::move(it->second);
        for (EntryMap::node_type& node : out.leftovers) {
            if (!node.empty()) from.insert(hashed(node.key()).hash, node);
        }
        for (Refining& r : out.refining) {
            if (!r.node.empty()) from.insert(hashed(r.node.key()).hash, r.node);
        }
        for (StoredObject* object : out.moved) {
            const std::size_t hash = hashed(object->first).hash;
            EntryMap::node_type node = into.extract(hash, object);
            from.insert(hash, node);
        }
    }
}

std::optional<CimEntry> CimDataset::remove(std::string_view mrid) {
    if (entries_.get() == nullptr) return std::nullopt;
    const HashedMrid key = hashed(mrid);
    EntryMap& shard = shard_of(key);
    const StoredObject* object = shard.find(key);
    if (object == nullptr) return std::nullopt;
    // The slot indexes are built first: striking then allocates nothing, so a failure (out of
    // memory) leaves the object listed and stored as it was.
    prepare_strikes(object->second.element ? object->second.element->type_name() : std::string_view{});
    const CimEntry& entry = object->second;
    if (entry.source_profiles != 0 || entry.kept_profiles != 0 || entry.edited || entry.extras) {
        removed_.insert_or_assign(
            std::string(mrid), Removed{entry.source_profiles, entry.kept_profiles, entry.edited, entry.copy_extras()});
    } else if (const auto at = removed_.find(mrid); at != removed_.end()) {
        removed_.erase(at);
    }
    if (object->second.element) strike(object->second.element->type_name(), object);
    // Lists that may name objects of other classes give it up too: no list names a freed object.
    for (std::size_t i = 0; i < stray_.size(); ++i) {
        // Its own class's list gave it up above (every occurrence).
        if (object->second.element && stray_[i] == object->second.element->type_name()) continue;
        strike(stray_[i], object);
    }
    EntryMap::node_type node = shard.extract(key.hash, object);
    return std::move(node.mapped());
}

void CimDataset::add_source_profiles(ProfileBits bits) {
    if (unclassed_) {
        for (auto& [mrid, held] : *unclassed_) held.profiles |= bits;
    }
    if (entries_.get() == nullptr || bits == 0) return;
    // Through the class lists first, which name the objects in the order they were read, close
    // to the order they lie in memory, where the table's order jumps across all of it; a large
    // dataset's lists in slices shared among the threads. An entry gains the bits at most once
    // (an object listed twice on the one thread that gives them first), so when as many entries
    // gained them as there are, every entry was listed and has them; otherwise (objects listed
    // nowhere, or some had the bits before) the table is walked as well.
    const bool large = size() >= kParallelMergeFrom;
    std::size_t gained = 0;
    if (!large) {
        ReadInDocument read(bits);
        for (const auto& [class_name, list] : lists_) gained += note_read_in(read, list, 0, list.size(), bits);
    } else {
        struct Slice {
            const ClassList* list;
            std::size_t begin, end;
        };
        std::vector<Slice> slices;
        for (const auto& [class_name, list] : lists_) {
            for (std::size_t at = 0; at < list.size(); at += kNoteSlice) {
                slices.push_back(Slice{&list, at, std::min(list.size(), at + kNoteSlice)});
            }
        }
        std::atomic<std::size_t> in_slices = 0;
        runtime::parallel_for(slices.size(), 0, [&](std::size_t i) {
            ReadInDocument read(bits);
            in_slices.fetch_add(note_read_in(read, *slices[i].list, slices[i].begin, slices[i].end, bits),
                                std::memory_order_relaxed);
        });
        gained = in_slices.load(std::memory_order_relaxed);
    }
    if (gained == size()) return;
    runtime::parallel_for(kEntryShards, large ? 0 : 1, [&](std::size_t s) {
        ReadInDocument read_here(bits);
        for (auto& [mrid, entry] : entries_[s]) {
            if ((entry.source_profiles & bits) == bits) continue;
            entry.source_profiles |= bits;
            read_here.note(entry);
        }
    });
}

void CimDataset::drop_blocks() {
    for (auto& [mrid, entry] : *this) {
        entry.block = morvane::RdfBlock{};
        entry.field_order.reset();
    }
}

bool CimDataset::register_entry(morvane::RdfBlock block, std::unique_ptr<morvane::CimElement> element) {
    // The class list is looked up before the element is handed on.
    ClassList& list = list_of(element->type_name());
    return register_entry(list, std::move(block), std::move(element));
}

bool CimDataset::register_entry(ClassList& class_list, morvane::RdfBlock block,
                                std::unique_ptr<morvane::CimElement> element) {
    return register_entry(class_list, CimEntry{std::move(block), std::move(element)});
}

bool CimDataset::register_entry(ClassList& class_list, CimEntry&& entry, bool* met_again) {
    const std::unique_ptr<morvane::CimElement>& element = entry.element;
    const HashedMrid key = hashed(element->id);
    const std::size_t shard = entry_shard_of(key.hash);
    auto [existing, inserted] = shard_of(key).try_emplace(key);
    if (!inserted && met_again != nullptr) *met_again = true;
    if (!inserted && registered_class_id(*existing, shard) != morvane::kNoClass) {
        ObjectStatements* statements = statements_met_again(class_list, *existing, shard, element->class_id());
        // One object cannot be of two unrelated classes: the stored one stays as it is.
        if (statements == nullptr) return false;
        statements->add(take_fields(entry));
        return true;
    }
    existing->second = std::move(entry);
    class_list.push_back(&*existing);
    return true;
}

bool CimDataset::register_class(ClassList& class_list, morvane::ClassId class_id, morvane::RdfBlock& block,
                                bool* met_again) {
    const HashedMrid key = hashed(block.id);
    const std::size_t shard = entry_shard_of(key.hash);
    auto [existing, inserted] = shard_of(key).try_emplace(key);
    if (!inserted && met_again != nullptr) *met_again = true;
    if (!inserted && registered_class_id(*existing, shard) != morvane::kNoClass) {
        ObjectStatements* statements = statements_met_again(class_list, *existing, shard, class_id);
        if (statements == nullptr) return false;
        statements->add(std::move(block));
        return true;
    }
    existing->second = CimEntry{};
    joined_.made().add(shard, &*existing, class_id, std::move(block));
    class_list.push_back(&*existing);
    return true;
}

morvane::ClassId CimDataset::registered_class_id(const StoredObject& object, std::size_t shard) const {
    if (const JoinedObjects::Object* found = joined_object(joined_, shard, object)) return found->class_id;
    return object.second.element ? object.second.element->class_id() : morvane::kNoClass;
}

ObjectStatements* CimDataset::statements_met_again(ClassList& class_list, StoredObject& existing, std::size_t shard,
                                                   morvane::ClassId incoming_class) {
    JoinedObjects::Object* joined = joined_object(joined_, shard, existing);
    const morvane::ClassId stored_class = joined != nullptr ? joined->class_id : existing.second.element->class_id();
    const bool refined = stored_class != incoming_class && incoming_class != morvane::kNoClass &&
                         morvane::is_same_or_subclass(incoming_class, stored_class);
    if (!refined && !morvane::is_same_or_subclass(stored_class, incoming_class)) return nullptr;
    // The text describes one object again, by its class or by a class in its line of descent (as
    // a file holding several profiles does): its statements are gathered, and its element is
    // built from all of them once the text is read.
    if (joined == nullptr) joined = &joined_.made().add(shard, &existing, stored_class, take_fields(existing.second));
    if (refined) {
        strike(morvane::class_info(stored_class).name, &existing);
        joined->class_id = incoming_class;
        const std::string_view new_class = morvane::class_info(incoming_class).name;
        joined->statements.block().class_name = std::string(new_class);
        if (!slots_of(new_class, class_list).where.contains(&existing)) class_list.push_back(&existing);
    }
    return &joined->statements;
}

bool CimDataset::register_statements(morvane::RdfBlock& block, std::size_t hash) {
    StoredObject* existing = lookup(HashedMrid{block.id, hash});
    if (existing == nullptr) return false;
    const std::size_t shard = entry_shard_of(hash);
    JoinedObjects::Object* joined = joined_object(joined_, shard, *existing);
    if (joined == nullptr) {
        CimEntry& stored = existing->second;
        if (!stored.element) return false;
        const morvane::ClassId stored_class = stored.element->class_id();
        joined = &joined_.made().add(shard, existing, stored_class, take_fields(stored));
    }
    joined->statements.add(std::move(block));
    return true;
}

void CimDataset::join_before(StoredObject& object, std::size_t hash, morvane::RdfBlock earlier) {
    CimEntry& stored = object.second;
    if (!stored.element) return;
    const morvane::ClassId stored_class = stored.element->class_id();
    earlier.class_name = morvane::class_info(stored_class).name;
    earlier.id = std::string(std::string_view(object.first));
    JoinedObjects::Object& joined = joined_.made().add(entry_shard_of(hash), &object, stored_class, std::move(earlier));
    joined.statements.add(take_fields(stored));
}

std::string_view CimDataset::registered_class(std::string_view mrid) const {
    const HashedMrid key = hashed(mrid);
    const StoredObject* object = lookup(key);
    if (object == nullptr) return {};
    const morvane::ClassId class_id = registered_class_id(*object, entry_shard_of(key.hash));
    return class_id == morvane::kNoClass ? std::string_view{} : morvane::class_info(class_id).name;
}

void CimDataset::build_joined() {
    JoinedObjects* joined = joined_.get();
    if (joined == nullptr) return;
    // The elements go where the dataset's objects live; each object's is its own, so a text that
    // describes most of its objects several times has them built on the call's threads, a shard
    // at a time.
    const runtime::ArenaScope in_dataset(&arena());
    std::size_t count = 0;
    for (const auto& shard : joined->shards) count += shard ? shard->objects.size() : 0;
    runtime::parallel_for(kEntryShards, count >= kParallelBuildFrom ? 0 : 1, [&](std::size_t s) {
        if (!joined->shards[s]) return;
        for (JoinedObjects::Object& object : joined->shards[s]->objects) {
            CimEntry& stored = object.object->second;
            morvane::RdfBlock& block = object.statements.block();
            std::unique_ptr<morvane::CimElement> element =
                morvane::element_from_block(morvane::class_info(object.class_id), block);
            const ProfileBits profiles = stored.source_profiles;
            const ProfileBits kept = stored.kept_profiles;
            std::unique_ptr<EntryExtras> extras = std::move(stored.extras);
            stored = keep_block_unless_rendered(std::move(block), std::move(element));
            stored.source_profiles = profiles;
            stored.kept_profiles = kept;
            stored.extras = std::move(extras);
        }
        // Each shard's statements go on the thread that built its elements.
        joined->shards[s].reset();
    });
    joined_.reset();
}

void group_by_shard(std::span<const std::size_t> hashes, std::vector<std::uint32_t>& by_shard,
                    std::array<std::uint32_t, kEntryShards + 1>& first) {
    first.fill(0);
    for (const std::size_t hash : hashes) ++first[entry_shard_of(hash) + 1];
    for (std::size_t s = 0; s < kEntryShards; ++s) first[s + 1] += first[s];
    by_shard.assign(hashes.size(), 0);
    std::array<std::uint32_t, kEntryShards + 1> next = first;
    for (std::size_t j = 0; j < hashes.size(); ++j)
        by_shard[next[entry_shard_of(hashes[j])]++] = static_cast<std::uint32_t>(j);
}

void RegisterBatch::prepare() {
    nodes.clear();
    nodes.reserve(entries.size());
    hashes.clear();
    hashes.reserve(entries.size());
    for (CimEntry& entry : entries) {
        // The key is copied before the entry is moved; the element stays where it is.
        const morvane::Text& id = entry.element->id;
        hashes.push_back(MridHash{}(id));
        nodes.push_back(EntryMap::node_type::make(id, std::move(entry)));
    }
    std::vector<CimEntry>().swap(entries);
    group_by_shard(hashes, by_shard, first);
    stored.assign(nodes.size(), nullptr);
}

void CimDataset::store_new(RegisterBatch& batch, std::size_t first_shard, std::size_t end_shard) {
    // Registering an object not stored yet stores it exactly so, whatever comes before or after
    // it in another shard, so the shards go their own ways; an object already stored is left
    // for list_stored, as is every object's place in its list. Each object is stored by the hash
    // the batch computed for it.
    for (std::size_t s = first_shard; s < end_shard && s < kEntryShards; ++s) {
        EntryMap& shard = entries_[s];
        constexpr std::size_t kAhead = 8;  // the slot of the object this far on is fetched meanwhile
        for (std::size_t k = batch.first[s]; k < batch.first[s + 1]; ++k) {
            if (k + kAhead < batch.first[s + 1]) shard.prefetch(batch.hashes[batch.by_shard[k + kAhead]]);
            const std::uint32_t j = batch.by_shard[k];
            // One look-up: an mRID stored already leaves its node in the batch.
            const EntryMap::InsertResult outcome = shard.insert(batch.hashes[j], batch.nodes[j]);
            if (outcome.inserted) batch.stored[j] = outcome.position;
        }
    }
}

bool CimDataset::list_stored(RegisterBatch& batch) {
    bool all_held = true;
    morvane::ClassId last_class = 0;
    ClassList* last_list = nullptr;
    for (std::size_t j = 0; j < batch.nodes.size(); ++j) {
        StoredObject* const object = batch.stored[j];
        const morvane::CimElement& element = object != nullptr ? *object->second.element
                                                               : *batch.nodes[j].mapped().element;
        // Objects of one class usually come one after another: the last class's list is kept.
        if (last_list == nullptr || element.class_id() != last_class) {
            last_list = &list_of(element.type_name());
            last_class = element.class_id();
        }
        if (object != nullptr) {
            last_list->push_back(object);
        } else if (!register_entry(*last_list, std::move(batch.nodes[j].mapped()))) {
            all_held = false;
        }
    }
    batch = RegisterBatch{};
    return all_held;
}

static_assert(morvane::profile_meta::PROFILE_URIS.size() <= 8 * sizeof(ProfileBits));

ProfileBits header_profiles(const CimDataset& dataset) {
    ProfileBits bits = 0;
    dataset.for_each_of_class("FullModel", [&](std::string_view, const CimEntry& entry) {
        const EntryFields fields(entry);
        const morvane::FieldValue* value = fields->fields.find("Model.profile");
        if (value == nullptr || value->is_resource()) return;
        value->for_each_text([&](std::string_view uri) {
            const auto& rows = morvane::profile_meta::PROFILE_URIS;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (rows[i].uri == uri) bits |= ProfileBits{1} << i;
            }
        });
    });
    return bits;
}

ProfileBits profile_bit_of(std::string_view code) {
    const auto& rows = morvane::profile_meta::PROFILE_URIS;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].short_name == code) return ProfileBits{1} << i;
    }
    return 0;
}

void record_source_profiles(CimDataset& dataset) {
    const ProfileBits bits = header_profiles(dataset);
    if (bits == 0) return;
    dataset.add_source_profiles(bits);
}

}  // namespace pelmost
