# XSLT from Tcl against libxslt from C, in one run: for each stylesheet and
# document, compiling (toXSLTcmd on a parsed stylesheet) and transforming
# (the compiled command alone; the result is deleted outside the timer,
# nothing is serialized) timed apart, best of five; then 1000
# transformations of a small document with the compiled stylesheet.
#
#   cmake --build build --target xslt_libxslt
#   TCLLIBPATH=build tclsh bench/xslt_bench.tcl build/bench/xslt_libxslt \
#       STYLESHEET.xsl... -- DOC.xml...
package require kelp

proc readFile {path} {
    set f [open $path rb]
    set data [read $f]
    close $f
    return $data
}

set driver [lindex $argv 0]
set sep [lsearch -exact $argv --]
set sheets [lrange $argv 1 [expr {$sep - 1}]]
set docs [lrange $argv [expr {$sep + 1}] end]
set smallFile [file join [file dirname [info script]] out xslt_small.xml]
set f [open $smallFile w]
puts $f {<site><people><person id="p1"><name>Ann Lee</name></person></people><categories><category id="c1"><description>one two three</description></category></categories><open_auctions><open_auction><annotation><happiness>3</happiness></annotation></open_auction></open_auctions><closed_auctions><closed_auction><price>2</price><quantity>3</quantity></closed_auction></closed_auctions></site>}
close $f

puts "| stylesheet | document | kelp compile ms | libxslt compile ms | kelp transform ms | libxslt transform ms | libxslt/kelp | kelp 1000x small ms | libxslt 1000x small ms |"
puts "|---|---|---|---|---|---|---|---|---|"
foreach sheet $sheets {
    set text [readFile $sheet]
    foreach docFile $docs {
        set doc [dom parse -channel [set ch [open $docFile rb]]]
        close $ch
        set small [dom parse [readFile $smallFile]]
        set compile 1e30
        for {set i 0} {$i < 5} {incr i} {
            set s [dom parse $text]
            set us [lindex [time {set cmd [$s toXSLTcmd]}] 0]
            rename $cmd {}
            if {$us / 1000.0 < $compile} {set compile [expr {$us / 1000.0}]}
        }
        set s [dom parse $text]
        set cmd [$s toXSLTcmd]
        set transform 1e30
        set runs [expr {[file size $docFile] < 2000000 ? 20 : 5}]
        for {set i 0} {$i < $runs} {incr i} {
            set us [lindex [time {set res [$cmd $doc]}] 0]
            $res delete
            if {$us / 1000.0 < $transform} {set transform [expr {$us / 1000.0}]}
        }
        set reuse 0
        for {set i 0} {$i < 1000} {incr i} {
            incr reuse [lindex [time {set res [$cmd $small]}] 0]
            $res delete
        }
        $cmd delete
        lassign [exec $driver $sheet $docFile $smallFile] lc lt lr
        puts [format "| %s | %s | %.3f | %.3f | %.2f | %.2f | %.2fx | %.1f | %.1f |" \
                  [file tail $sheet] [file tail $docFile] $compile $lc $transform $lt \
                  [expr {$lt / $transform}] [expr {$reuse / 1000.0}] $lr]
        $doc delete
        $small delete
    }
}
