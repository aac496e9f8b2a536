# Compares the trees of dom parse and dom parse -simple on the benchmark
# corpus (generated with gen_corpus.py into bench/out/):
#   TCLLIBPATH=build tclsh bench/simple_crosscheck.tcl bench/out
# Text next to a CDATA section is a node of its own in the simple reader's
# tree: files with CDATA sections are compared with blanks kept and
# adjacent text merged.  The simple reader skips the DTD, so files whose
# DTD declares entities or attribute defaults are reported as differing.
package require kelp

set dir [lindex $argv 0]
foreach name {xmark1 xmark10 xmark100 deep wide text attr ns} {
    set path [file join $dir $name.xml]
    if {![file exists $path]} continue
    set fd [open $path]
    fconfigure $fd -encoding utf-8
    set xml [read $fd]
    close $fd
    set opts {}
    if {[string first "<!\[CDATA\[" $xml] >= 0} { set opts -keepEmpties }
    if {[catch {dom parse {*}$opts $xml} a]} {
        set simple [expr {[catch {dom parse -simple {*}$opts $xml} b] ? $b : "a document"}]
        puts [format "%-9s dom parse failed: %s; -simple: %s" $name $a $simple]
        continue
    }
    if {[catch {dom parse -simple {*}$opts $xml} b]} {
        puts [format "%-9s -simple failed: %s" $name [string range $b 0 200]]
        $a delete
        continue
    }
    if {$opts ne ""} { $a normalize; $b normalize }
    set same [expr {[$a asXML -indent none] eq [$b asXML -indent none]}]
    set nsA [llength [$a selectNodes {//*[namespace-uri()!='']}]]
    set nsB [llength [$b selectNodes {//*[namespace-uri()!='']}]]
    puts [format "%-9s %s (elements in a namespace: %d / %d)" $name \
              [expr {$same ? "same tree" : "DIFFERENT"}] $nsA $nsB]
    $a delete
    $b delete
}
