# Growth of xsl:number and xsl:sort in kelp from Tcl, with libxslt from C
# in the same run: numbering every item (level="any" and
# level="multiple", 100 000 and 200 000 items in nested sections),
# sorting 500 000 and 1 000 000 nodes on two keys, and a recursion 1 000
# and 2 000 deep whose result elements alternate between a prefixed and
# an unprefixed name (each new element looks its namespace up).  The transformation is
# timed alone (kelp best of three, libxslt one run: its level="any" takes
# quadratic time); the ratio between the two sizes shows the growth (2.0
# is linear).
#
#   cmake --build build --target xslt_libxslt
#   TCLLIBPATH=build tclsh bench/xslt_growth.tcl build/bench/xslt_libxslt
package require kelp

set driver [lindex $argv 0]
set out [file join [file dirname [info script]] out]
file mkdir $out
set smallFile [file join $out growth-small.xml]

proc writeFile {path data} {
    set f [open $path w]
    puts -nonewline $f $data
    close $f
}

# n items, ten per section, sections ten per chapter.
proc numberDoc {n} {
    set parts {}
    set per [string repeat {<item/>} 10]
    for {set c 0} {$c < $n / 100} {incr c} {
        lappend parts <chapter>[string repeat <section>$per</section> 10]</chapter>
    }
    return <book>[join $parts {}]</book>
}

proc sortDoc {n} {
    set parts {}
    for {set i 0} {$i < $n} {incr i} {
        lappend parts "<i k='[expr {($i * 7919) % 1000}]'>[expr {($i * 104729) % 99991}]</i>"
    }
    return <r>[join $parts {}]</r>
}

set sheets {
    number-any {<xsl:template match="/"><o><xsl:for-each select="//item"><xsl:number level="any"/>,</xsl:for-each></o></xsl:template>}
    number-multiple {<xsl:template match="/"><o><xsl:for-each select="//item"><xsl:number level="multiple" count="chapter|section|item" format="1.1.1"/>,</xsl:for-each></o></xsl:template>}
    sort-two-keys {<xsl:template match="/"><o><xsl:for-each select="/r/i"><xsl:sort select="@k" data-type="number"/><xsl:sort select="."/><xsl:if test="position() = last()"><xsl:value-of select="."/></xsl:if></xsl:for-each></o></xsl:template>}
    alternating-prefixes {<xsl:template match="/"><xsl:call-template name="t"><xsl:with-param name="n" select="number(/n)"/></xsl:call-template></xsl:template><xsl:template name="t" xmlns:e="urn:m"><xsl:param name="n"/><xsl:if test="$n &gt; 0"><e:a><b><xsl:call-template name="t"><xsl:with-param name="n" select="$n - 1"/></xsl:call-template></b></e:a></xsl:if></xsl:template>}
}
set sizes {number-any {100000 200000} number-multiple {100000 200000} sort-two-keys {500000 1000000}
           alternating-prefixes {1000 2000}}

writeFile $smallFile <book/>
puts "| stylesheet | items | kelp ms | libxslt ms | libxslt/kelp |"
puts "|---|---|---|---|---|"
foreach {name body} $sheets {
    set text "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>$body</xsl:stylesheet>"
    set sheetFile [file join $out growth-$name.xsl]
    writeFile $sheetFile $text
    set prev {}
    foreach n [dict get $sizes $name] {
        switch -glob $name {
            sort* { set xml [sortDoc $n] }
            alternating* { set xml <n>$n</n> }
            default { set xml [numberDoc $n] }
        }
        set docFile [file join $out growth-$name-$n.xml]
        writeFile $docFile $xml
        set doc [dom parse $xml]
        set cmd [[dom parse $text] toXSLTcmd]
        set best 1e30
        for {set i 0} {$i < 3} {incr i} {
            set us [lindex [time {set res [$cmd $doc]}] 0]
            $res delete
            if {$us / 1000.0 < $best} {set best [expr {$us / 1000.0}]}
        }
        $cmd delete
        $doc delete
        lassign [exec $driver $sheetFile $docFile $smallFile 1] lc lt lr
        set growth [expr {$prev eq {} ? "" : [format " (x%.2f)" [expr {$best / $prev}]]}]
        puts [format "| %s | %d | %.1f%s | %.1f | %.2fx |" $name $n $best $growth $lt [expr {$lt / $best}]]
        set prev $best
        file delete $docFile
    }
}
