# kelp demonstration: parse a document, then walk it.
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

# A parse error names expat's message, the position and the spot.
if {[catch {dom parse {<library><book></library>}} msg]} {
    puts "as expected, a broken document fails:\n$msg"
}

unset doc   ;# the traced variable takes the document with it
