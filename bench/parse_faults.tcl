# Page faults and resident memory of dom parse + delete in a loop from Tcl
# (Linux: read from /proc/self).  Per file: the faults of the first parse
# and delete, the faults per parse and delete after it, the resident size
# with the file's string loaded (before any parse), at its peak, and once
# the last document is deleted.
#
#   TCLLIBPATH=build tclsh bench/parse_faults.tcl ?-rounds N? FILE...
package require kelp

proc minorFaults {} {
    set f [open /proc/self/stat]
    set stat [read $f]
    close $f
    # The command name (field 2) is in parentheses; minflt is field 10.
    set rest [string range $stat [expr {[string last ")" $stat] + 2}] end]
    return [lindex $rest 7]
}

proc statusKiB {field} {
    set f [open /proc/self/status]
    set text [read $f]
    close $f
    regexp -line "^${field}:\\s+(\\d+)" $text -> kib
    return $kib
}

source [file join [file dirname [info script]] args.tcl]
lassign [benchArgs $argv -rounds 20] rounds files

puts [format "%-12s %8s %11s %10s %10s %10s" file "1st flt" "flt/parse" "RSS0 MB" "peak MB" "after MB"]
foreach file $files {
    set f [open $file]
    fconfigure $f -encoding utf-8
    set xml [read $f]
    close $f
    set rss0 [statusKiB VmRSS]
    set f0 [minorFaults]
    [dom parse $xml] delete
    set f1 [minorFaults]
    for {set r 0} {$r < $rounds} {incr r} {
        [dom parse $xml] delete
    }
    set f2 [minorFaults]
    puts [format "%-12s %8d %11.1f %10.1f %10.1f %10.1f" [file tail $file] [expr {$f1 - $f0}] \
              [expr {double($f2 - $f1) / $rounds}] [expr {$rss0 / 1024.0}] \
              [expr {[statusKiB VmHWM] / 1024.0}] [expr {[statusKiB VmRSS] / 1024.0}]]
    unset xml
    flush stdout
}
