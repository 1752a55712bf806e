/*
 * Turns an error into display text: its kind picks the prefix, its message follows.
 */
#include "quarnel/quarnel_error.hpp"

namespace quarnel {

std::string QuarnelError::display() const {
    switch (kind_) {
        case Kind::Store: return "store error: " + message_;
        case Kind::Syntax: return "invalid SPARQL: " + message_;
        case Kind::Evaluation: return "query evaluation failed: " + message_;
        case Kind::Namespace: return "invalid namespace IRI: " + message_;
    }
    // A kind without a case above yields the bare message.
    return message_;
}

}  // namespace quarnel
