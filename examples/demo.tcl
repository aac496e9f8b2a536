# kelp demonstration: parse a document, query it, change it, write it back.
package require kelp
puts "kelp [package present kelp] loaded"

set xml {<?xml version="1.0"?>
<library>
  <!-- a small catalogue -->
  <book id="b1" lang="en"><title>Tcl and the Tk Toolkit</title><year>1994</year></book>
  <book id="b2" lang="fr"><title>Les Misérables</title><year>1862</year></book>
</library>}

dom parse $xml doc
set root [$doc documentElement]
puts "document element: [$root nodeName]"

# Walk the tree without recursion: an explicit stack of {node depth}.
set stack [list [list $root 0]]
while {[llength $stack]} {
    lassign [lindex $stack end] node depth
    set stack [lrange $stack 0 end-1]
    set indent [string repeat "  " $depth]
    switch [$node nodeType] {
        ELEMENT_NODE {
            set id [$node getAttribute id ""]
            puts "$indent<[$node nodeName]>[expr {$id ne "" ? " id=$id" : ""}]"
            foreach child [lreverse [$node childNodes]] {
                lappend stack [list $child [expr {$depth + 1}]]
            }
        }
        TEXT_NODE    { puts "$indent\"[$node nodeValue]\"" }
        COMMENT_NODE { puts "$indent<!--[$node nodeValue]-->" }
    }
}

# Query with XPath: values come back with their type.
puts "books: [$root selectNodes {count(book)} type] ($type)"
foreach title [$root selectNodes {book[year < 1900]/title}] {
    puts "before 1900: [$title text]"
}

# Change the tree: attributes, a new element, and a subtree from a script.
[$root selectNodes {book[@id='b1']}] setAttribute edition 4
set book [$doc createElement book]
$book setAttribute id b3 lang de
$root appendChild $book
dom createNodeCmd elementNode title
dom createNodeCmd elementNode year
dom createNodeCmd textNode t
$book appendFromScript {
    title {t "Der Process"}
    year {t 1925}
}
# A failing script leaves the tree as it was.
catch {$book appendFromScript {title {t extra}; error "changed my mind"}} msg
puts "refused: $msg; titles now [llength [$root selectNodes //title]]"

# An extension function written in Tcl.
namespace eval ::dom::xpathFunc {}
proc ::dom::xpathFunc::decade {ctx pos nodesType nodes type value} {
    return [list number [expr {int($value) / 10 * 10}]]
}
puts "decade of b3: [$root selectNodes {decade(string(book[@id='b3']/year))}]"

# Write it back.
puts [$doc asXML -indent 2]

# A parse error names expat's message, the position and the spot.
if {[catch {dom parse {<library><book></library>}} msg]} {
    puts "as expected, a broken document fails:\n$msg"
}

# Transform it with XSLT: a compiled stylesheet can be run many times.
set style [dom parse {
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html"/>
  <xsl:template match="/library">
    <ul><xsl:apply-templates select="book"><xsl:sort select="year" data-type="number"/></xsl:apply-templates></ul>
  </xsl:template>
  <xsl:template match="book"><li><xsl:value-of select="concat(year, ': ', title)"/></li></xsl:template>
</xsl:stylesheet>}]
$doc xslt $style result
puts "transformed ([$result getDefaultOutputMethod]): [$result asHTML]"
$result delete
$style delete

# Tolerant HTML: unclosed paragraphs and unquoted attributes still give a tree.
set page [dom parse -html {<html><body><p class=note>one<p>two <b>bold</b><br>three</body></html>}]
puts "HTML paragraphs: [llength [$page selectNodes //p]]; as HTML: [$page asHTML]"
$page delete

unset doc   ;# the traced variable takes the document with it
