# One benchmark phase from Tcl, run once, for counting instructions under
# valgrind (bench/instructions.sh, bench/parse_instructions.sh): read (the
# file only), parse, parse-channel (dom parse -channel on a binary channel
# of the file), xpath (the query set on the document), serialize (asXML
# twice, asHTML), expat (Tcl handler set, then the kelp builder).
#
#   TCLLIBPATH=build tclsh bench/phase.tcl PHASE FILE ?QUERIES?
package require kelp
set file [lindex $argv 1]
set queries [expr {[llength $argv] > 2 ? [lindex $argv 2] : [file join [file dirname [info script]] .. .. shared bench queries.tsv]}]
set f [open $file]; fconfigure $f -encoding utf-8; set xml [read $f]; close $f
proc qs {} {
    set out {}
    set fh [open $::queries]
    foreach line [split [read $fh] \n] {
        if {$line eq "" || [string index $line 0] eq "#"} continue
        lappend out [lindex [split $line \t] end]
    }
    close $fh
    return $out
}
switch [lindex $argv 0] {
    read {}
    parse { set d [dom parse $xml]; }
    parse-channel { set ch [open $file rb]; set d [dom parse -channel $ch]; close $ch }
    xpath { set d [dom parse $xml]; foreach q [qs] { catch {$d selectNodes $q} } }
    serialize { set d [dom parse $xml]; $d asXML -indent none; $d asXML -indent 2; $d asHTML }
    expat {
        proc onStart {args} {}; proc onEnd {args} {}; proc onText {args} {}
        set p [expat -elementstartcommand onStart -elementendcommand onEnd -characterdatacommand onText]
        $p parse $xml; $p free
        set p [expat]; kelp $p enable; $p parse $xml; set d [kelp $p getdoc]; $p free
    }
}
