# Prints the element outline of an XML file with the event parser, and
# builds the same document with the kelp command on the same parse.
#
# usage: TCLLIBPATH=<build> tclsh examples/expat_outline.tcl file.xml

package require kelp

proc start {name atts} {
    puts "[string repeat {  } $::depth]$name [dict keys $atts]"
    incr ::depth
}
proc end {name} { incr ::depth -1 }

set ::depth 0
set p [expat -elementstartcommand start -elementendcommand end]
kelp $p enable
$p parsefile [lindex $argv 0]
set doc [kelp $p getdoc]
puts "root element: [[$doc documentElement] nodeName]"
$doc delete
$p free
