# XPath from Tcl: every query of a query set through selectNodes on the
# document node, best of a few runs, with the result count; then a short
# query on a small document repeated with and without the expression cache.
#
#   TCLLIBPATH=build tclsh bench/xpath_bench.tcl QUERIES.tsv DOC.xml...
package require kelp

proc readQueries {path} {
    set f [open $path]
    set queries {}
    foreach line [split [read $f] \n] {
        if {$line eq "" || [string index $line 0] eq "#"} continue
        lappend queries {*}[split $line \t]
    }
    close $f
    return $queries
}

source [file join [file dirname [info script]] besttime.tcl]

proc resultSize {value type} {
    switch -- $type {
        nodes - attrnodes { return "[llength $value] nodes" }
        default { return $value }
    }
}

lassign $argv queryFile
set queries [readQueries $queryFile]
foreach docFile [lrange $argv 1 end] {
    set f [open $docFile rb]
    set doc [dom parse -channel $f]
    close $f
    puts "## [file tail $docFile]"
    puts "| id | selectNodes ms | result |"
    puts "|---|---|---|"
    foreach {id query} $queries {
        set ms [best {set value [$doc selectNodes $query type]}]
        puts "| $id | $ms | [resultSize $value $type] |"
    }
    $doc delete
}

set small [dom parse {<r><a id="1"/><a id="2"/><b/></r>}]
set n 20000
foreach cache {0 1} {
    set us [lindex [time {$small selectNodes -cache $cache {/r/a[@id='2']}} $n] 0]
    puts "short query, -cache $cache: [format %.2f $us] us per call"
}
$small delete
