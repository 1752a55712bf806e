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

// Outside the root element only white space, comments and processing instructions may stand, an
// XML declaration only at the very start (nothing, not even white space, before it) and a document
// type declaration only before the root.
inline constexpr std::string_view kTextBeforeRoot = "text is not allowed before the root element";
inline constexpr std::string_view kTextAfterRoot = "text is not allowed after the root element";
inline constexpr std::string_view kLateDeclaration = "the XML declaration must be at the start of the document";
inline constexpr std::string_view kSecondDeclaration =
    "only one XML declaration is allowed, but a second one was found";
inline constexpr std::string_view kDoctypeInsideRoot =
    "a document type declaration (`<!DOCTYPE`) is not allowed inside the root element, only before it";
inline constexpr std::string_view kDoctypeAfterRoot =
    "a document type declaration (`<!DOCTYPE`) is not allowed after the root element, only before it";
inline constexpr std::string_view kSecondDoctype =
    "only one document type declaration is allowed, but a second one was found";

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
// A character XML has not anywhere, not even by reference (its code point in lower-case
// hexadecimal): a control character other than tab, line feed and carriage return ("0x0" for a
// NUL byte), U+FFFE or U+FFFF.
inline constexpr std::string_view kForbiddenCharacter = "0x{} character is not permitted in XML";

// Names as XML's namespaces have them (the element's name as written; the reserved target): an
// element is named by a name or by a prefix and a name joined by one ':', each starting with a
// letter or '_'; "xml" in any case names no processing instruction but the XML declaration.
inline constexpr std::string_view kNotAQualifiedName =
    "`<{}>` is not a qualified name: a name, or a prefix and a name joined by one `:`, each starting with a "
    "letter or `_`";
inline constexpr std::string_view kReservedPiTarget =
    "`<?{}` is not allowed: names starting with `xml` are reserved, and `<?xml` opens the XML declaration only";
inline constexpr std::string_view kStandaloneValue =
    "`standalone=\"{}\"` in the XML declaration: its value is `yes` or `no`";
// `]]>` closes a CDATA section and nothing else: in text it is written `]]&gt;`.
inline constexpr std::string_view kCdataEndInText = "`]]>` is not allowed in text outside a CDATA section";

// Namespace declarations (the declaration's attribute name, its namespace) and prefixes in use
// (the prefix, the qualified name).
inline constexpr std::string_view kUnboundPrefix = "prefix `{}` of `{}` is not bound to a namespace";
inline constexpr std::string_view kUndeclaredPrefix = "`{}=\"\"` is not allowed: a prefix cannot be undeclared";
inline constexpr std::string_view kReservedPrefix =
    "`{}` is not allowed: the prefix `xml` is bound to `http://www.w3.org/XML/1998/namespace` only, and the "
    "prefix `xmlns` is never declared";
inline constexpr std::string_view kReservedNamespace =
    "`{}` is not allowed: the namespace `{}` is reserved for the prefix `{}`";

// A reference to an entity other than XML's five (its name): a document type declaration may
// define more, but its definitions are never read (no entity is ever expanded).
inline constexpr std::string_view kUnknownEntity =
    "entity `&{};` is not known: only `&lt;`, `&gt;`, `&amp;`, `&apos;`, `&quot;` and character references "
    "such as `&#160;` are read (entities that a document type declaration defines are not)";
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
// An identifier or reference that is no IRI: the attribute, the element, what it holds (a space,
// a character, a bad escape) and how that is written in an IRI.
inline constexpr std::string_view kNotAnIri =
    "`{}` of `<{}>` is not an IRI: {} cannot stand in an IRI (write `{}` in its place)";
// rdf:ID names an object by an XML name (the value, the element): one starting with a letter or
// '_' and holding letters, digits, '_', '-' and '.', given once in a document.
inline constexpr std::string_view kIdNotAName =
    "`rdf:ID=\"{}\"` of `<{}>` is not an XML name: it starts with a letter or `_` and holds letters, digits, `_`, "
    "`-` and `.`";
inline constexpr std::string_view kIdTwice = "`rdf:ID=\"{}\"` of `<{}>` names an object a second time in the document";
inline constexpr std::string_view kTypeAsText = "`<{}>` holds text: a class is named by `rdf:resource`";

// File decoding. Only UTF-8 files are read; each of these errors carries the offset of the
// byte it is about (0 for a file in another encoding of Unicode).
inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";
// A file in UTF-16 or UTF-32 ("UTF-16 (little-endian)", say), told by its first bytes.
inline constexpr std::string_view kWideEncoding = "stream is {} text, not UTF-8: only UTF-8 files are read";
// An XML declaration names an encoding other than UTF-8 (as written in it), and the text holds a
// byte outside ASCII, which that encoding would read otherwise than UTF-8 does.
inline constexpr std::string_view kDeclaredEncoding =
    "stream is declared as `{}` and holds a character that is not ASCII: only UTF-8 files are read";
// An XML declaration names an encoding of 16 or 32 bits, and the bytes are 8-bit.
inline constexpr std::string_view kDeclaredWideEncoding =
    "stream is declared as `{}`, but its bytes are not {}: only UTF-8 files are read";
// A FIFO, socket or device: reading one may block for ever or never end.
inline constexpr std::string_view kNotARegularFile = "not a regular file";
inline constexpr std::string_view kDecodeThreadPanicked = "decode thread panicked";

}  // namespace pelmost::error_texts
