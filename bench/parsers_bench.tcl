# The simple and HTML readers from Tcl, against their peers in the same run:
#   dom parse -simple   against dom parse (the expat builder) and pugixml's
#                       load_buffer (default options, from parse_bench)
#   dom parse -html     against libxml2's htmlReadMemory (from parse_bench)
#
#   python3 ../shared/bench/gen_corpus.py bench/out
#   cmake --build build --target kelp parse_bench
#   TCLLIBPATH=$PWD/build tclsh bench/parsers_bench.tcl bench/out ?rounds?
#
# Times are the best of the rounds, in milliseconds; the Tcl figures
# include turning the Tcl string into the reader's input and creating the
# document command, not deleting the document.  Tree bytes per node come
# from parse_bench (a fresh process per parser and file).
package require kelp

lassign $argv dir rounds
if {$rounds eq ""} { set rounds 7 }
set bench [file join [file dirname [info script]] .. build bench parse_bench]
if {[info exists env(PARSE_BENCH)]} { set bench $env(PARSE_BENCH) }

proc readText {path} {
    set fd [open $path]
    fconfigure $fd -encoding utf-8
    set text [read $fd]
    close $fd
    return $text
}

# Best time in ms of a parse command; an error is timed all the same (the
# HTML reader reports many pages after reading them whole).
proc best {rounds args} {
    set best 1e99
    for {set i 0} {$i < $rounds} {incr i} {
        set t0 [clock microseconds]
        set failed [catch {uplevel 1 $args} d]
        set t [expr {([clock microseconds] - $t0) / 1000.0}]
        if {!$failed} { $d delete }
        if {$t < $best} { set best $t }
    }
    return $best
}

# parse_bench's figures on files: a dict from parser name to {ms
# bytesPerNode nodes}, summed over the files.
proc peers {files args} {
    global bench
    set out [exec $bench --seconds 1 {*}$args {*}$files 2>@1]
    set sizes {}
    foreach f $files { dict set sizes [file tail $f] [file size $f] }
    set figures {}
    foreach line [split $out \n] {
        lassign $line file name mb rate treeBytes n
        if {![dict exists $sizes $file] || ![string is double -strict $rate]} continue
        if {![dict exists $figures $name]} { dict set figures $name {0 0 0} }
        lassign [dict get $figures $name] ms bytes nodes
        set ms [expr {$ms + [dict get $sizes $file] / 1e6 / $rate * 1000.0}]
        if {[string is integer -strict $n]} {
            incr bytes $treeBytes
            incr nodes $n
        }
        dict set figures $name [list $ms $bytes $nodes]
    }
    return $figures
}

# {ms bytesPerNode nodes} of one parser in such a dict.
proc figures {peers parser} {
    lassign [dict get $peers $parser] ms bytes nodes
    list $ms [expr {$nodes ? double($bytes) / $nodes : 0}] $nodes
}

puts [format "%-9s %10s %10s %10s %8s %8s %12s %12s" file "expat ms" "simple ms" \
          "pugixml ms" simple/x simple/p "B/node kelp" "B/node -simple"]
foreach name {xmark10 xmark100 attr} {
    set path [file join $dir $name.xml]
    if {![file exists $path]} continue
    set xml [readText $path]
    set expat [best $rounds dom parse $xml]
    set simple [best $rounds dom parse -simple $xml]
    set p [peers [list $path]]
    lassign [figures $p pugixml] pugi pugiBytes
    lassign [figures $p kelp] - kelpBytes
    lassign [figures $p kelp-simple] - simpleBytes
    puts [format "%-9s %10.1f %10.1f %10.1f %8.2f %8.2f %12.1f %12.1f   (pugixml %.1f B/node)" \
              $name $expat $simple $pugi [expr {$simple / $expat}] [expr {$simple / $pugi}] \
              $kelpBytes $simpleBytes $pugiBytes]
}

set pages [lsort [glob -nocomplain -directory [file join $dir html] *.html]]
if {[llength $pages]} {
    set total 0
    set documents 0
    foreach page $pages {
        set html [readText $page]
        set total [expr {$total + [best $rounds dom parse -html $html]}]
        if {![catch {dom parse -html $html} d]} {
            incr documents
            $d delete
        }
    }
    set p [peers $pages --html]
    lassign [figures $p libxml2-html] libxml
    # Tree memory of pages this small is lost in the allocators' block
    # sizes: measure it on all pages read as one text.
    set all [file join $dir html-all.html]
    set fd [open $all w]
    fconfigure $fd -encoding utf-8
    foreach page $pages { puts -nonewline $fd [readText $page] }
    close $fd
    set p [peers [list $all] --html]
    lassign [figures $p libxml2-html] - libxmlBytes libxmlNodes
    lassign [figures $p kelp-html] - kelpBytes kelpNodes
    puts ""
    puts [format "html/ (%d pages): -html %.2f ms, htmlReadMemory %.2f ms, ratio %.2f" \
              [llength $pages] $total $libxml [expr {$total / $libxml}]]
    puts [format "  documents: %d of %d pages (the others end in the reader's error)" \
              $documents [llength $pages]]
    puts [format "  tree of all pages as one text: kelp %.1f B/node (%d nodes), libxml2 %.1f B/node (%d nodes)" \
              $kelpBytes $kelpNodes $libxmlBytes $libxmlNodes]
}
