#pragma once

#include <string_view>

// Every message the tokenizer, the reader and the file decoders produce, in one place.
// "{}" marks where a value is inserted.
namespace pelmost::error_texts {

inline constexpr std::string_view kSyntaxPrefix = "syntax error: ";
inline constexpr std::string_view kIllFormedPrefix = "ill-formed document: ";

inline constexpr std::string_view kInvalidBangMarkup = "unknown or missed symbol in markup";
inline constexpr std::string_view kUnclosedPiOrDecl =
    "processing instruction or xml declaration not closed: `?>` not found before end of input";
inline constexpr std::string_view kUnclosedComment = "comment not closed: `-->` not found before end of input";
inline constexpr std::string_view kUnclosedDoctype = "DOCTYPE not closed: `>` not found before end of input";
inline constexpr std::string_view kUnclosedCdata = "CDATA not closed: `]]>` not found before end of input";
inline constexpr std::string_view kUnclosedTag = "tag not closed: `>` not found before end of input";

inline constexpr std::string_view kMissingDoctypeName =
    "`<!DOCTYPE>` declaration does not contain a name of a document type";
inline constexpr std::string_view kMismatchedEndTag = "expected `</{}>`, but `</{}>` was found";
inline constexpr std::string_view kUnmatchedEndTag = "close tag `</{}>` does not match any open tag";
// The input ends while elements are still open (the innermost one is named): the document was
// cut short, and whatever followed is missing.
inline constexpr std::string_view kMissingEndTag = "start tag not closed: `</{}>` not found before end of input";
// A model file must hold one RDF root element: an empty file or plain text has none.
inline constexpr std::string_view kMissingRoot = "root element not found: `<rdf:RDF>` not found before end of input";
inline constexpr std::string_view kWrongRoot = "expected root element `<rdf:RDF>`, but `<{}>` was found";
// A document holds one root element: whatever follows its end is no part of the document.
inline constexpr std::string_view kSecondRoot = "only one root element is allowed, but a second one `<{}>` was found";

// Outside the root element only white space, comments and processing instructions may stand, and
// an XML declaration only at the very start (white space before it is let through).
inline constexpr std::string_view kTextBeforeRoot = "text is not allowed before the root element";
inline constexpr std::string_view kTextAfterRoot = "text is not allowed after the root element";
inline constexpr std::string_view kLateDeclaration = "the XML declaration must be at the start of the document";
inline constexpr std::string_view kSecondDeclaration =
    "only one XML declaration is allowed, but a second one was found";

// Attributes of a start tag (the attribute's name, then the element's). Each attribute is a name,
// "=" and a value in quotes, and a tag names an attribute once.
inline constexpr std::string_view kDuplicateAttribute = "attribute `{}` appears more than once in `<{}>`";
inline constexpr std::string_view kAttributeWithoutValue =
    "attribute `{}` in `<{}>` has no value: `=` and a quoted value must follow its name";
inline constexpr std::string_view kUnquotedAttributeValue =
    "value of attribute `{}` in `<{}>` is not enclosed in `\"` or `'`";
inline constexpr std::string_view kAttributeWithoutName = "a value without an attribute name in `<{}>`";
inline constexpr std::string_view kLessThanInAttributeValue =
    "`<` is not allowed in the value of attribute `{}` in `<{}>`";
// A '<' among the attributes: most often a tag whose '>' is missing, followed by the next tag.
inline constexpr std::string_view kLessThanInTag = "`<` is not allowed inside the tag `<{}>`";
// A NUL byte anywhere in the text (XML has no such character, not even by reference).
inline constexpr std::string_view kNulCharacter = "0x0 character is not permitted in XML";

inline constexpr std::string_view kUnrecognizedEntity = "at {}..{}: unrecognized entity `{}`";
inline constexpr std::string_view kUnterminatedEntity =
    "Error while escaping character at range {}..{}: Cannot find ';' after '&'";
inline constexpr std::string_view kInvalidCharRef = "invalid character reference: {}";

// Reasons of a bad character reference.
inline constexpr std::string_view kCharRefUnexpectedSign = "unexpected number sign";
inline constexpr std::string_view kCharRefEmptyNumber = "cannot parse integer from empty string";
inline constexpr std::string_view kCharRefInvalidDigit = "invalid digit found in string";
inline constexpr std::string_view kCharRefTooLarge = "number too large to fit in target type";
inline constexpr std::string_view kCharRefInvalidCodepoint = "`{}` is not a valid codepoint";
inline constexpr std::string_view kCharRefNotPermitted = "0x{} character is not permitted in XML";

// RDF/XML that has no place in a dataset: forms RDF/XML forbids, and forms whose objects would
// have no identifier (an element's qualified name, or an object's identifier and two classes).
inline constexpr std::string_view kIllFormedRdfPrefix = "ill-formed RDF/XML: ";
inline constexpr std::string_view kRdfNotReadPrefix = "RDF/XML not read: ";
inline constexpr std::string_view kTextAndNode = "property `<{}>` holds both text and a node element";
inline constexpr std::string_view kSecondNode = "property `<{}>` holds more than one node element";
inline constexpr std::string_view kNodeBesideResource = "property `<{}>` holds a node element besides `rdf:resource`";
inline constexpr std::string_view kUnrelatedClasses =
    "object `{}` is of the classes `{}` and `{}`, and neither is a kind of the other";
inline constexpr std::string_view kNoIdentifier =
    "object `<{}>` has no identifier: an object needs `rdf:ID` or `rdf:about`";
inline constexpr std::string_view kEmptyIdentifier = "object `<{}>` has an empty identifier";
inline constexpr std::string_view kBlankNode =
    "object `<{}>` is a blank node (`rdf:nodeID`): an object needs `rdf:ID` or `rdf:about`";
inline constexpr std::string_view kBlankReference =
    "property `<{}>` refers to a blank node (`rdf:nodeID`): an object needs `rdf:ID` or `rdf:about`";
inline constexpr std::string_view kParseType = "`rdf:parseType=\"{}\"` of property `<{}>`";
inline constexpr std::string_view kPropertyAttributesOnProperty =
    "property attributes on property `<{}>` (they describe an object without identifier)";
inline constexpr std::string_view kTextInNode = "object `<{}>` holds text: its values are given by property elements";
inline constexpr std::string_view kTextInRoot = "`<{}>` holds text: only objects (node elements) stand in it";
inline constexpr std::string_view kResourceAndContent =
    "property `<{}>` holds content besides `rdf:resource`: its value is given once";
inline constexpr std::string_view kNamedTwice =
    "object `<{}>` is named twice: a node element takes one of `rdf:ID`, `rdf:about` and `rdf:nodeID`";
inline constexpr std::string_view kOtherCimNamespace =
    "`{}` is in the namespace `{}`, which is not the CIM namespace `{}` of the CGMES 3.0 schema";
inline constexpr std::string_view kTypeAsText = "`<{}>` holds text: a class is named by `rdf:resource`";

// File decoding.
inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";
// A FIFO, socket or device: reading one may block for ever or never end.
inline constexpr std::string_view kNotARegularFile = "not a regular file";
inline constexpr std::string_view kDecodeThreadPanicked = "decode thread panicked";

}  // namespace pelmost::error_texts
