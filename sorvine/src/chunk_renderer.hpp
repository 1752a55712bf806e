#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "attr_index.hpp"
#include "field_lists.hpp"
#include "home_document.hpp"
#include "morvane/name.hpp"
#include "morvane/rdf_block.hpp"
#include "morvane/schema.hpp"
#include "pelmost/cim_dataset.hpp"
#include "profile_context.hpp"
#include "runtime/call.hpp"
#include "sorvine/profile_writer.hpp"

namespace sorvine {

// How the start tag of an object element names the object.
enum class ElementForm { Declaring, Describing };

// Whether objects of a class belong to the profile, and in which form; decided once per class
// and call.
enum class ClassDecision : std::uint8_t { Unknown, NotOfProfile, Declaring, Describing, Header };

// One field of a class the profile lists, with what the writer needs of it: planned once per
// class for the objects written from their records alone.
struct PlannedField {
    morvane::ClassField field;
    const AttrInfo* info;
};

// The fields of a class a profile lists, in key order, and whether each of them other than the
// identifying ones is of a profile a header of the dataset declares (ProfileContext::settled):
// then where an object of the class read from a document of the profile goes, and what it holds
// there, follows from the fields alone.
struct ClassPlan {
    std::vector<PlannedField> fields;
    bool settled = false;
};

// A field chosen for an object element from its block, with what the index holds of its key.
struct SelectedField {
    const morvane::FieldMap::Entry* field;
    const AttrInfo* info;
};

// The keys a pass over the objects of a document reads.
struct ReadByProfile {
    const ProfileContext* context;
    bool operator()(const morvane::Name& key) const { return context->reads(key); }
};

// Renders the objects of one chunk into their own text: for each object, whether its class is
// of the profile, then the fields it writes, then the element.
class DatasetWriter::ChunkRenderer {
public:
    explicit ChunkRenderer(const ProfileContext& context);
    std::optional<WriteError> render(std::span<const Object> chunk, std::string& out);
    // Renders objects [begin, end) of the chunk, after what out holds.
    std::optional<WriteError> render(std::span<const Object> chunk, std::size_t begin, std::size_t end,
                                     std::string& out);
    // Whether the entry states an identifying field (its mRID).
    static bool states_identifier(const pelmost::CimEntry& entry);

private:
    std::optional<WriteError> render_object(const Object& object, ClassDecision decision, std::string& out);
    // How the object's class stands to the profile; none when the object writes nothing.
    std::optional<ClassDecision> decision_for(const Object& object);
    ClassDecision decide_class(std::string_view class_name) const;
    // The object's fields as a block, rendered only now when the block was not kept. When the
    // texts were checked before, nothing depends on the order of the fields (they are written in
    // key order); otherwise the first refusal is the first field read.
    const morvane::RdfBlock& block_of(const Object& object);
    // An object whose class is not of the profile writes the fields that belong to the profile
    // alone, and those of the profile that no profile of its class lists, under the classes that
    // declare them; and the fields read aside the document takes (aside_here_) as strays. With
    // aside_alone, only those.
    std::optional<WriteError> write_carried(const Object& object, const morvane::RdfBlock& block, std::string& out,
                                            bool aside_alone = false);
    // The class the document names the object by where a file of its profile described it by its
    // identifier alone (HomeDocuments::alone_class); its own where that is an ancestor and this is
    // its home document, holding its mRID, or no other written document gives it its own.
    std::optional<morvane::ClassId> described_alone_as(const Object& object);
    // Names the object as a file of the profile described it by its identifier alone: an element
    // of the class that file gave it, holding its identifying fields when that file stated them and
    // nothing else.
    std::optional<WriteError> write_described_alone(const Object& object, morvane::ClassId cls, ElementForm form,
                                                    std::string& out);
    // The form of the element of an object a document that declares its class names although the
    // object's fields do not put it there (as a file described it by its identifier alone, at home,
    // where it stays): the object is defined (rdf:ID) once, by a written document declaring the
    // class that holds fields of it, else by the first of those naming it in its class's order;
    // the others name it by rdf:about.
    ElementForm defining_form(const Object& object, ElementForm form, const ObjectFacts& facts);
    // The other written documents of the object's class's profiles that hold it by its fields,
    // each writing every field it lists of it: what they list is written there, not here. Where
    // its fields put the object here (belongs), only those it was read from, and only where this
    // document is of none it was read from; else (it is here as it stays here, or placed here, or
    // no document declaring a profile gave it) all of them.
    ProfileMask given_elsewhere(const Object& object, bool belongs);
    // Whether another written document writes the field of the object: one of given
    // (given_elsewhere) that declares its class or is of the field's own profile lists it, or it
    // is a field whose primary profile no header declares that
    // field_makes_belong gives to another document (stray_owner).
    bool written_elsewhere(const AttrInfo& info, ProfileMask given, const ObjectFacts& facts) const;
    // The object's placement (HomeDocuments::placement), worked out once for the object being
    // rendered, and the documents of it that write its element with fields.
    const HomeDocuments::Placement& placement_of(const Object& object);
    ProfileMask with_fields_of(const Object& object);
    // An object belongs in the document when it holds a field of the profile other than the
    // identifying one that every document of objects lists (IdentifiedObject.mRID; see
    // makes_belong), or when it is homeless and this is its home document (at_home). It then
    // carries every field the profile lists: an attribute that several profiles share
    // (IdentifiedObject.mRID, for one) is written in each of their documents.
    // From the block: the fields go to selected_ (in block order); whether each of them is settled
    // (ProfileContext::settled).
    bool select_from_block(const morvane::RdfBlock& block);
    // Whether the fields selected from the block put the object here.
    bool belongs_by_block(const pelmost::CimEntry& entry, bool any_origin, const ObjectFacts& facts) const;
    // The same without the object's facts, every selected field being settled: exact for an
    // object that is not from elsewhere (ProfileContext::from_elsewhere), true wherever the
    // above is for one that is (ProfileContext::makes_belong without facts).
    bool belongs_by_block(bool any_origin) const;
    // From the record: the fields are the class's plan, in key order; whether the object belongs
    // by a field the record holds a value of.
    bool belongs_by_record(const pelmost::CimEntry& entry, const std::vector<PlannedField>& plan, bool any_origin,
                           const ObjectFacts& facts) const;
    // The same without the object's facts, the plan being settled (as belongs_by_block).
    bool belongs_by_record(const pelmost::CimEntry& entry, const std::vector<PlannedField>& plan,
                           bool any_origin) const;
    // Writes the element of the fields selected from the block (in key order), unless the texts
    // refuse them.
    std::optional<WriteError> write_selected(const Object& object, ElementForm form, std::string& out);
    // Whether the key is of a field read aside that this document writes (aside_here_).
    bool is_aside_here(const morvane::Name& key) const;
    // Its record among those (null when it is none of them).
    const pelmost::AsideField* aside_here(const morvane::Name& key) const;
    // Adds to selected_ the block's fields read aside that this document writes (once).
    void add_aside_fields(const morvane::RdfBlock& block);
    // Whether this is the document of the object's home profile and no document of its class's
    // profiles holds it by its fields: it is then written here, with what the profile lists.
    bool at_home(const Object& object);
    // Whether the document holds the object although its fields do not put it here: at home, where
    // it stays (a document it was read from), or for a field of it that no other document it is
    // written in lists (HomeDocuments::placement).
    bool held_anyway(const Object& object);
    // The same but for where it stays: at home, or for a field of it no other document lists.
    bool placed_here(const Object& object);
    // Whether the object, held here though its fields do not put it here (held_anyway), is here
    // only so that it reads back of its class: this document is of a profile it was not read
    // from, does not keep it, and is not its class's primary one. There, a field of another
    // profile a header declares is that profile's document's (of_another_declared_profile).
    bool typed_here_only(const Object& object) const;
    // Whether this is the document that holds a field of key the object's files read aside, of
    // those that write its element with fields: the first of them, in its class's order, of a
    // profile listing the field and the class. Where a header declares the field's own profile,
    // such a field is not that profile's document's but goes where fields read aside go.
    bool holds_read_aside(const Object& object, std::string_view key);
    bool of_another_declared_profile(const AttrInfo& info) const {
        return !info.identifying && info.primary_profile != context_.bit &&
               (info.primary_profile & context_.declared_mask) != 0;
    }
    // Per class, the fields of the class the profile lists, in key order.
    const ClassPlan& plan_of(morvane::ClassId cls);
    // Why the selected fields cannot be written, unless the texts were checked before.
    std::optional<WriteError> refusal(std::string_view mrid) const;
    // Writes the element of the chosen fields (selected from the block, or planned for the
    // record); one whose fields all render to nothing becomes one self-closing tag.
    template <class Field>
    void write_element(std::string& out, std::string_view mrid, morvane::ClassId cls, ElementForm form,
                       const std::vector<Field>& fields, const pelmost::CimEntry& entry);
    void write_lines(std::string& out, const SelectedField& selected, const pelmost::CimEntry&);
    void write_lines(std::string& out, const PlannedField& planned, const pelmost::CimEntry& entry);

    const ProfileContext& context_;
    HomeDocuments homes_;
    std::vector<ClassDecision> decisions_;
    std::vector<std::optional<ClassPlan>> plans_;
    std::vector<SelectedField> selected_;
    std::vector<PlannedField> plan_here_;
    const Object* placed_object_ = nullptr;  // the object placement_ is of
    HomeDocuments::Placement placement_;
    std::vector<const pelmost::AsideField*> aside_here_;  // of the object being rendered
    KeyFilter<ReadByProfile> read_;
    UnorderedFields<KeyFilter<ReadByProfile>> unordered_;
    morvane::RdfBlock rebuilt_;
    std::string number_;
    std::vector<std::string_view> texts_;
    runtime::StopCounter stops_;
};

}  // namespace sorvine
