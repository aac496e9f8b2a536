# dom parse from Tcl on the benchmark corpus: MB/s for a Tcl string and
# for -channel on a binary channel (the builder reads it), best of several
# rounds.  Only the dom parse call is timed, not the delete.
#
#   TCLLIBPATH=build tclsh bench/parse_bench.tcl ?-seconds S? FILE...
package require kelp

# Runs the script (which returns its own time in seconds) once to warm up,
# then at least 3 times and until the budget is spent; returns the best.
proc best {seconds script} {
    uplevel 1 $script
    set best 1e30
    set spent 0.0
    for {set round 0} {$round < 3 || ($spent < $seconds && $round < 50)} {incr round} {
        set t [uplevel 1 $script]
        set spent [expr {$spent + $t}]
        if {$t < $best} {set best $t}
    }
    return $best
}

source [file join [file dirname [info script]] args.tcl]
lassign [benchArgs $argv -seconds 2.0] seconds files

puts [format "%-12s %-14s %9s %8s" file input MB MB/s]
foreach file $files {
    set f [open $file]
    fconfigure $f -encoding utf-8
    set xml [read $f]
    close $f
    set mb [expr {[file size $file] / 1e6}]
    set name [file tail $file]
    if {[catch {[dom parse $xml] delete} msg]} {
        puts [format "%-12s %s" $name "fails: $msg"]
        continue
    }

    set t [best $seconds {
        set t0 [clock microseconds]
        set doc [dom parse $xml]
        set t [expr {([clock microseconds] - $t0) / 1e6}]
        $doc delete
        set t
    }]
    puts [format "%-12s %-14s %9.1f %8.1f" $name string $mb [expr {$mb / $t}]]

    set t [best $seconds {
        set ch [open $file]
        fconfigure $ch -translation binary
        set t0 [clock microseconds]
        set doc [dom parse -channel $ch]
        set t [expr {([clock microseconds] - $t0) / 1e6}]
        close $ch
        $doc delete
        set t
    }]
    puts [format "%-12s %-14s %9.1f %8.1f" $name "binary channel" $mb [expr {$mb / $t}]]
    flush stdout
}
