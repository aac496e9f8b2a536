# Event parser benchmark: events per second on one document with
#   - a Tcl handler set whose callbacks are single commands,
#   - a Tcl handler set whose callbacks are scripts with extra words,
#   - the kelp builder C handler set, against dom parse,
#   - the cost of calling the same Tcl commands directly, for comparison.
#
# usage: TCLLIBPATH=<build> tclsh expat_bench.tcl FILE ?ROUNDS?
# Events counted: element starts + element ends + character data runs.

package require kelp

lassign $argv file rounds
if {$rounds eq ""} { set rounds 3 }
set f [open $file rb]
set xml [encoding convertfrom utf-8 [read $f]]
close $f

proc best {script} {
    set best Inf
    for {set i 0} {$i < $::rounds} {incr i} {
        set t [lindex [time {uplevel 1 $script} 1] 0]
        if {$t < $best} { set best $t }
    }
    return [expr {$best / 1e6}]
}

# Callbacks.
proc onStart {name atts} { incr ::events }
proc onEnd {name} { incr ::events }
proc onText {text} { incr ::events }
proc cb {kind args} { incr ::events }

# Count the events once.
set ::events 0
set p [expat -elementstartcommand onStart -elementendcommand onEnd -characterdatacommand onText]
$p parse $xml
set events $::events
$p free
puts [format "document: %s, %d bytes, %d events" [file tail $file] [string bytelength $xml] $events]

set ::total $events
proc report {label seconds} {
    puts [format "%-42s %8.3f s  %6.2f M events/s" $label $seconds [expr {$::total / $seconds / 1e6}]]
}

set p [expat -elementstartcommand onStart -elementendcommand onEnd -characterdatacommand onText]
report "Tcl set, single-command callbacks" [best { $p parse $xml }]
$p free

set p [expat -elementstartcommand {cb start} -elementendcommand {cb end} -characterdatacommand {cb text}]
report "Tcl set, script callbacks (cb kind ...)" [best { $p parse $xml }]
$p free

# The same number of direct Tcl calls, as the yardstick for the callbacks.
# (with the words built per call, as the parser builds them)
proc direct {n} {
    for {set i 0} {$i < $n} {incr i} {
        onStart [string range "ab" 0 0] [list x [string range "12" 0 0]]
        onEnd [string range "ab" 0 0]
        onText [string range "tt" 0 0]
    }
}
report "direct calls of the callback procs" [best { direct [expr {$::total / 3}] }]

set p [expat]
kelp $p enable
set tKelp [best { $p parse $xml; [kelp $p getdoc] delete }]
report "kelp builder C handler set (+ getdoc)" $tKelp
$p free

set tDom [best { [dom parse $xml] delete }]
report "dom parse" $tDom
puts [format "kelp builder / dom parse: %.2f" [expr {$tKelp / $tDom}]]
