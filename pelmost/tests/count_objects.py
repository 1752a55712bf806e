"""Counts the objects of an RDF/XML file independently of the decoder under test: the children
of the root element that carry a non-empty rdf:ID or rdf:about (after the last '#'), by local
element name. Prints "name count" lines."""
import collections
import sys
import xml.etree.ElementTree as ET

RDF = "{http://www.w3.org/1999/02/22-rdf-syntax-ns#}"
root = ET.parse(sys.argv[1]).getroot()
counts = collections.Counter()
for child in root:
    ident = child.get(RDF + "ID")
    if ident is None:
        ident = child.get(RDF + "about")
    if ident is None or ident.rsplit("#", 1)[-1] == "":
        continue
    counts[child.tag.rsplit("}", 1)[-1]] += 1
for name, count in sorted(counts.items()):
    print(name, count)
