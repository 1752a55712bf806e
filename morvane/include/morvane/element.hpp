#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "morvane/rdf_block.hpp"
#include "runtime/arena.hpp"

namespace morvane {

// Dense identifier of a class record: its position in the byte-ordered class table.
using ClassId = std::uint16_t;
inline constexpr ClassId kNoClass = 0xFFFF;

// A record's texts live where the thread's current arena says (runtime/arena.hpp): a dataset's
// in the dataset's own memory. They read as std::string_view and compare with any text.
using Text = runtime::ArenaString;
using TextList = runtime::ArenaStrings;
using MridRef = Text;  // the identifier of a referenced object
using UriRef = Text;   // a reference given as a URI; held and converted like MridRef

class CimElement;

// An element seen as its concrete class record: the exact down-cast never accepts a subclass.
class AnyRecord {
public:
    explicit AnyRecord(const CimElement& element) : element_(&element) {}
    ClassId class_id() const;
    template <class T>
    const T* downcast() const;

private:
    const CimElement* element_;
};

// The interface of every typed CIM class record. Root records derive from it directly and
// every other record from its parent's record, so inherited attributes read as members.
// The object's identifier lives here, in the root of every chain.
class CimElement {
public:
    virtual ~CimElement() = default;

    // Records are allocated like their texts: in the thread's current arena, if any.
    static void* operator new(std::size_t size) { return runtime::arena_allocate(size, alignof(std::max_align_t)); }
    static void operator delete(void* p, std::size_t size) noexcept {
        runtime::arena_deallocate(p, size, alignof(std::max_align_t));
    }

    std::string_view mrid() const { return id; }
    std::string_view type_name() const;
    AnyRecord as_any() const { return AnyRecord(*this); }
    nlohmann::json to_json_value() const;
    RdfBlock to_block() const;

    ClassId class_id() const { return class_id_; }
    // Shorthand for as_any().downcast<T>().
    template <class T>
    const T* as() const {
        return class_id_ == T::kClassId ? static_cast<const T*>(this) : nullptr;
    }
    template <class T>
    T* as() {
        return class_id_ == T::kClassId ? static_cast<T*>(this) : nullptr;
    }

    // The block identifier (not the IdentifiedObject.mRID attribute).
    Text id;

protected:
    explicit CimElement(ClassId class_id) : class_id_(class_id) {}
    CimElement(const CimElement&) = default;
    CimElement& operator=(const CimElement&) = default;

private:
    ClassId class_id_;
};

inline ClassId AnyRecord::class_id() const { return element_->class_id(); }

template <class T>
const T* AnyRecord::downcast() const {
    return element_->as<T>();
}

}  // namespace morvane
