# asXML (unindented and indented) and asHTML of a parsed document from Tcl:
# best of 5 calls, ms per call.
#
#   TCLLIBPATH=build tclsh bench/serialize_bench.tcl FILE
package require kelp
set f [open [lindex $argv 0]]; fconfigure $f -encoding utf-8; set xml [read $f]; close $f
set doc [dom parse $xml]
foreach {label script} {
    asXML-none   {$doc asXML -indent none}
    asXML-indent {$doc asXML -indent 2}
    asHTML       {$doc asHTML}
} {
    set best 1e30
    for {set i 0} {$i < 5} {incr i} {
        set t [lindex [time {set out [eval $script]}] 0]
        if {$t < $best} {set best $t}
    }
    puts [format "%s %.3f ms" $label [expr {$best / 1000.0}]]
}
$doc delete
