#include "quarnel/triples.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <type_traits>
#include <utility>
#include <unordered_map>

#include "morvane/seeded_hash.hpp"

#include "morvane/constants.hpp"
#include "pelmost/entry_fields.hpp"
#include "pelmost/iri.hpp"
#include "quarnel/iri.hpp"
#include "runtime/call.hpp"
#include "runtime/executor.hpp"
#include "sparql/iri.hpp"

namespace quarnel {
namespace {

using morvane::profile_meta::AttrKind;

constexpr std::string_view kCimNs = morvane::constants::CIM_NAMESPACES[0].iri;
constexpr std::string_view kXsdString = "http://www.w3.org/2001/XMLSchema#string";
constexpr std::string_view kRdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";

// The predicate IRI of an attribute key: the schema's namespace and the key, or, for a property
// the schema does not know that the reader keeps under its whole IRI (one of another namespace),
// that IRI.
std::string predicate_of(const AttrRdf* attr, std::string_view key) {
    if (attr == nullptr && pelmost::has_scheme(key)) return std::string(key);
    std::string iri(attr != nullptr ? attr->ns : kCimNs);
    iri += key;
    return iri;
}

const std::unordered_map<std::string_view, AttrRdf>& attr_index() {
    static const auto index = [] {
        std::unordered_map<std::string_view, AttrRdf> m;
        for (const auto& row : morvane::profile_meta::ATTR_RDF) {
            AttrKind kind = row.kind == AttrKind::Literal || row.kind == AttrKind::Enum ? row.kind
                                                                                        : AttrKind::Reference;
            m.insert_or_assign(row.key, AttrRdf{row.ns, row.datatype, kind});
        }
        return m;
    }();
    return index;
}

std::optional<sparql::Term> iri_term(std::string iri) {
    if (!sparql::is_absolute_iri(iri)) return std::nullopt;
    return sparql::Term::iri(std::move(iri));
}

}  // namespace

const AttrRdf* find_attr(std::string_view key) {
    const auto& index = attr_index();
    auto it = index.find(key);
    return it == index.end() ? nullptr : &it->second;
}

std::optional<sparql::Term> object_term(const AttrRdf* attr, std::string_view value,
                                        const pelmost::CimDataset& dataset) {
    if (attr == nullptr) return sparql::Term::literal(std::string(value));
    switch (attr->kind) {
        case AttrKind::Literal:
            if (attr->datatype.empty()) return sparql::Term::literal(std::string(value));
            if (!sparql::is_absolute_iri(attr->datatype)) return std::nullopt;
            if (attr->datatype == kXsdString) return sparql::Term::literal(std::string(value));
            return sparql::Term::typed(std::string(value), std::string(attr->datatype));
        case AttrKind::Enum: {
            // A literal of another namespace than the enumeration's is held as its whole IRI.
            std::string iri(pelmost::has_scheme(value) ? std::string_view() : attr->datatype);
            iri += value;
            return iri_term(std::move(iri));
        }
        case AttrKind::Reference: return iri_term(reference_iri(value, dataset));
    }
    return std::nullopt;
}

std::vector<CimTriple> quads(std::string_view mrid, const pelmost::CimEntry& entry, const MaterialiseOptions& options,
                             const pelmost::CimDataset& dataset) {
    std::vector<CimTriple> out;
    const std::string_view class_name = entry.element->type_name();
    if (options.classes && !options.classes->count(std::string(class_name))) return out;
    std::string subject_iri = mrid_to_iri(mrid);
    if (!sparql::is_absolute_iri(subject_iri)) return out;
    const sparql::Term subject = sparql::Term::iri(std::move(subject_iri));

    const pelmost::EntryFields fields(entry);
    const morvane::RdfBlock* block = &*fields;
    out.reserve(block->fields.size() + 1);
    if (options.type_triples) {
        std::string class_iri(type_namespace(class_name).value_or(kCimNs));
        class_iri += class_name;
        if (auto cls = iri_term(std::move(class_iri))) {
            out.push_back({subject, sparql::Term::iri(std::string(kRdfType)), std::move(*cls)});
        }
    }
    for (const auto& [key, value] : block->fields) {
        const AttrRdf* attr = find_attr(key);
        auto predicate = iri_term(predicate_of(attr, key));
        if (!predicate) continue;
        value.for_each_text([&](std::string_view text) {
            if (auto object = object_term(attr, text, dataset))
                out.push_back({subject, *predicate, std::move(*object)});
        });
    }
    return out;
}

namespace {

// Builds the triples of quads() straight into a loader. The same IRIs come back over and over
// (every predicate of a key, every class, every object named by references), so each is built,
// validated and interned once and kept by the text it was made from; literals are interned as
// they come. A term is interned only when a triple that uses it is added, subject, predicate and
// object in turn, so the dictionary holds exactly the terms of the triples.
class Materialiser {
public:
    // `entries`: about how many entries it will be given.
    Materialiser(const pelmost::CimDataset& dataset, sparql::BulkLoader& loader, std::size_t entries)
        : dataset_(dataset), loader_(loader) {
        references_.reserve(entries * 2);
        rdf_type_.iri = kRdfType;
        rdf_type_.valid = true;
    }

    void add_entry(std::string_view mrid, const pelmost::CimEntry& entry, const MaterialiseOptions& options) {
        const std::string_view class_name = entry.element->type_name();
        if (options.classes && !options.classes->count(std::string(class_name))) return;
        // An object's subject IRI is the IRI references to its mRID name, so both share a cache.
        Slot& subject = reference(mrid, true, [&] { return mrid_to_iri(mrid); });
        if (!subject.valid) return;

        const pelmost::EntryFields fields(entry);
        const morvane::RdfBlock* block = &*fields;
        texts_are_stable_ = fields.kept();
        if (options.type_triples) {
            Slot& cls = slot(classes_, class_name, [&] {
                std::string iri(type_namespace(class_name).value_or(kCimNs));
                iri += class_name;
                return iri;
            });
            if (cls.valid) add(subject, rdf_type_, cls);
        }
        for (const auto& [key, value] : block->fields) {
            Predicate& predicate = this->predicate(key);
            if (!predicate.slot.valid) continue;
            value.for_each_text(
                [&](std::string_view text) { add_value(subject, predicate.slot, predicate.attr, text); });
        }
    }

private:
    // An IRI seen before: whether it is valid, and its text until it is interned.
    struct Slot {
        std::string iri;
        sparql::TermId id = sparql::kNoTerm;
        bool valid = false;
    };
    using Cache = std::unordered_map<std::string, Slot, morvane::SeededHash, std::equal_to<>>;
    // Keyed by texts of the dataset, which outlive the materialiser (no copy per key); the few that
    // do not (those of blocks not kept, rendered from elements) are copied to kept_texts_ first.
    using ViewCache = std::unordered_map<std::string_view, Slot, morvane::SeededHash>;
    // An attribute key's schema row and predicate IRI.
    struct Predicate {
        const AttrRdf* attr = nullptr;
        Slot slot;
    };

    // An IRI made here is most often "urn:uuid:" and a UUID, which is always an absolute IRI;
    // only other texts need the full check.
    static bool valid_iri(std::string_view iri) {
        constexpr std::string_view kUrnUuid = "urn:uuid:";
        if (iri.size() > kUrnUuid.size() && iri.starts_with(kUrnUuid)) {
            const bool uuid_chars = std::all_of(iri.begin() + kUrnUuid.size(), iri.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
            });
            if (uuid_chars) return true;
        }
        return sparql::is_absolute_iri(iri);
    }

    Predicate& predicate(std::string_view key) {
        if (auto it = predicates_.find(key); it != predicates_.end()) return it->second;
        Predicate fresh;
        fresh.attr = find_attr(key);
        fresh.slot.iri = predicate_of(fresh.attr, key);
        fresh.slot.valid = valid_iri(fresh.slot.iri);
        if (!fresh.slot.valid) fresh.slot.iri.clear();
        return predicates_.emplace(std::string(key), std::move(fresh)).first->second;
    }

    // The slot of key, made on first sight from the IRI that make() builds.
    template <class Make>
    static Slot& slot(Cache& cache, std::string_view key, Make&& make) {
        if (auto it = cache.find(key); it != cache.end()) return it->second;
        Slot fresh;
        fresh.iri = make();
        fresh.valid = valid_iri(fresh.iri);
        if (!fresh.valid) fresh.iri.clear();
        return cache.emplace(std::string(key), std::move(fresh)).first->second;
    }

    // The slot of a subject mRID or a reference value.
    template <class Make>
    Slot& reference(std::string_view text, bool stable, Make&& make) {
        if (auto it = references_.find(text); it != references_.end()) return it->second;
        Slot fresh;
        fresh.iri = make();
        fresh.valid = valid_iri(fresh.iri);
        if (!fresh.valid) fresh.iri.clear();
        // A text that does not outlive this call is most often the mRID of a stored object, whose
        // key does.
        std::string_view key = text;
        if (!stable) {
            const pelmost::StoredObject* object = dataset_.find_object(text);
            key = object != nullptr ? std::string_view(object->first)
                                    : std::string_view(kept_texts_.emplace_back(text));
        }
        return references_.emplace(key, std::move(fresh)).first->second;
    }

    sparql::TermId id(Slot& slot) {
        if (slot.id == sparql::kNoTerm) {
            slot.id = loader_.intern(sparql::Term::iri(std::move(slot.iri)));
            slot.iri = std::string();
        }
        return slot.id;
    }

    void add(Slot& subject, Slot& predicate, Slot& object) {
        const sparql::TermId s = id(subject);
        const sparql::TermId p = id(predicate);
        loader_.add(s, p, id(object));
    }

    // A literal object, interned from the text itself: a literal already held costs no allocation.
    void add_literal(Slot& subject, Slot& predicate, std::string_view text, std::string_view datatype = {}) {
        const sparql::TermId s = id(subject);
        const sparql::TermId p = id(predicate);
        loader_.add(s, p, loader_.intern(sparql::TermKind::Literal, text, datatype));
    }

    bool valid_datatype(std::string_view datatype) {
        auto it = datatypes_.find(datatype);
        if (it == datatypes_.end()) it = datatypes_.emplace(datatype, sparql::is_absolute_iri(datatype)).first;
        return it->second;
    }

    // The rules of object_term, with the IRIs taken from the caches.
    void add_value(Slot& subject, Slot& predicate, const AttrRdf* attr, std::string_view text) {
        if (attr == nullptr) return add_literal(subject, predicate, text);
        switch (attr->kind) {
            case AttrKind::Literal:
                if (attr->datatype.empty()) return add_literal(subject, predicate, text);
                if (!valid_datatype(attr->datatype)) return;
                if (attr->datatype == kXsdString) return add_literal(subject, predicate, text);
                return add_literal(subject, predicate, text, attr->datatype);
            case AttrKind::Enum: {
                std::string iri(pelmost::has_scheme(text) ? std::string_view() : attr->datatype);
                iri += text;
                Slot& object = slot(enums_, iri, [&] { return iri; });
                if (object.valid) add(subject, predicate, object);
                return;
            }
            case AttrKind::Reference: {
                Slot& object = reference(text, texts_are_stable_, [&] { return reference_iri(text, dataset_); });
                if (object.valid) add(subject, predicate, object);
                return;
            }
        }
    }

    const pelmost::CimDataset& dataset_;
    sparql::BulkLoader& loader_;
    Slot rdf_type_;
    ViewCache references_;  // by mRID or reference value
    std::deque<std::string> kept_texts_;
    bool texts_are_stable_ = true;  // the current entry's texts belong to the dataset
    Cache classes_;                 // by class name
    std::unordered_map<std::string, Predicate, morvane::SeededHash, std::equal_to<>> predicates_;  // by key
    Cache enums_;                                                                                  // by IRI
    std::unordered_map<std::string_view, bool> datatypes_;  // schema datatypes: absolute IRI or not
};

}  // namespace

namespace {

// Entries per part of a parallel build, and the most parts built at once.
constexpr std::size_t kPartEntries = 8192;
constexpr std::size_t kMaxBuilders = 8;

// Materialises consecutive parts of the entries as tasks of the executor, each part into a loader
// of its own (with its own dictionary), while the calling thread absorbs the finished parts into
// the target loader in order; terms are therefore numbered exactly as one pass over the entries
// would number them. At most `builders` parts are queued or built ahead of the one absorbed; a part
// that no worker has begun when the caller reaches it is built by the caller. What a part throws is
// rethrown by the caller, and every part begun has ended when absorb_into returns or throws.
class ParallelMaterialiser {
public:
    // One (mRID, entry) pair of the dataset's entries.
    using Item = const pelmost::StoredObject*;

    ParallelMaterialiser(const pelmost::CimDataset& dataset, const MaterialiseOptions& options, std::vector<Item> items)
        : dataset_(dataset), options_(options), items_(std::move(items)) {}

    void absorb_into(sparql::BulkLoader& loader, std::size_t builders) {
        const std::size_t parts = (items_.size() + kPartEntries - 1) / kPartEntries;
        std::deque<Pending> pending;  // the parts queued, in order
        std::size_t queued = 0;
        const auto queue_next = [&] {
            auto part = std::make_shared<Part>();
            const std::size_t k = queued++;
            pending.push_back(Pending{part, runtime::Task([this, k, part] { build(k, *part); })});
        };
        while (queued < std::min(parts, builders)) queue_next();
        for (std::size_t k = 0; k < parts; ++k) {
            runtime::stop_point();
            pending.front().task.wait();
            std::shared_ptr<Part> part = std::move(pending.front().part);
            pending.pop_front();
            if (queued < parts) queue_next();
            loader.absorb(part->loader);
            // Freed by a worker: its memory came from that side's allocator arenas, where freeing is
            // cheaper than from here.
            runtime::release_later(std::move(part));
        }
    }

private:
    struct Part {
        sparql::Store store;
        sparql::BulkLoader loader{store};
    };
    struct Pending {
        std::shared_ptr<Part> part;
        runtime::Task task;
    };

    void build(std::size_t k, Part& part) const {
        const std::size_t first = k * kPartEntries;
        const std::size_t last = std::min(items_.size(), first + kPartEntries);
        Materialiser materialiser(dataset_, part.loader, last - first);
        for (std::size_t i = first; i < last; ++i) {
            runtime::stop_point();
            materialiser.add_entry(items_[i]->first, items_[i]->second, options_);
        }
    }

    const pelmost::CimDataset& dataset_;
    const MaterialiseOptions& options_;
    std::vector<Item> items_;
};

}  // namespace

void materialise(const pelmost::CimDataset& dataset, const MaterialiseOptions& options, sparql::BulkLoader& loader) {
    // The caller absorbs while the builders build: together within the call's budget.
    const std::size_t builders = std::min(kMaxBuilders, runtime::call_budget() - 1);
    if (builders >= 1 && dataset.size() >= 4 * kPartEntries) {
        std::vector<ParallelMaterialiser::Item> items;
        items.reserve(dataset.size());
        for (const auto& item : dataset) items.push_back(&item);
        ParallelMaterialiser(dataset, options, std::move(items)).absorb_into(loader, builders);
        return;
    }
    Materialiser materialiser(dataset, loader, dataset.size());
    for (const auto& [mrid, entry] : dataset) {
        runtime::stop_point();
        materialiser.add_entry(mrid, entry, options);
    }
}

}  // namespace quarnel
