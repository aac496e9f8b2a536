# Releasing a whole document from Tcl: the time of `$doc delete` on each
# file (ms, best of the rounds; the parse is not timed), plain and after
# `selectNodes //*` has handed out a command for every element (on the
# corpus file wide: 1 000 001 node commands).
#
#   TCLLIBPATH=build tclsh bench/release_bench.tcl ?-rounds N? FILE...
package require kelp

source [file join [file dirname [info script]] args.tcl]
lassign [benchArgs $argv -rounds 5] rounds files

# Best time in ms of deleting a document that prepare returns (run in
# the caller's scope, untimed), after one warm-up round.
proc bestDelete {rounds prepare} {
    set best 1e30
    for {set round 0} {$round <= $rounds} {incr round} {
        set doc [uplevel 1 $prepare]
        set us [lindex [time {$doc delete}] 0]
        if {$round > 0 && $us < $best} {set best $us}
    }
    return [expr {$best / 1000.0}]
}

puts [format "%-12s %12s %18s %10s" file "delete ms" "with commands ms" elements]
foreach file $files {
    set f [open $file rb]
    set xml [read $f]
    close $f
    set plain [bestDelete $rounds {dom parse $xml}]
    set named [bestDelete $rounds {
        set d [dom parse $xml]
        set n [llength [$d selectNodes //*]]
        set d
    }]
    puts [format "%-12s %12.2f %18.2f %10d" [file tail $file] $plain $named $n]
}
