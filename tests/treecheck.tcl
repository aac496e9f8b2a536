# Helpers shared by the document and node test files.

proc errorOf {script} {
    catch {uplevel 1 $script} msg
    return $msg
}

# Walks the whole tree of doc through firstChild/nextSibling and checks
# every link backwards (parentNode, previousSibling, lastChild).  Returns
# "ok" and the node count, or the first broken link.
proc checkLinks {doc} {
    set count 0
    set stack [list [list {} [$doc childNodes]]]
    while {[llength $stack]} {
        lassign [lindex $stack end] parent kids
        set stack [lrange $stack 0 end-1]
        set prev {}
        foreach k $kids {
            incr count
            if {[$k parentNode] ne $parent} { return "bad parent of [$k nodeName]" }
            if {[$k previousSibling] ne $prev} { return "bad previousSibling of [$k nodeName]" }
            if {$prev ne {} && [$prev nextSibling] ne $k} { return "bad nextSibling" }
            set prev $k
            if {[$k nodeType] eq "ELEMENT_NODE" && [$k hasChildNodes]} {
                lappend stack [list $k [$k childNodes]]
            }
        }
        if {$parent ne {} && [$parent lastChild] ne $prev} { return "bad lastChild" }
    }
    return [list ok $count]
}

# The state of a document a failed change must leave alone: the links
# check, its XML text and its node order as seen by XPath.
proc treeState {doc} {
    list [checkLinks $doc] [$doc asXML -indent none] \
        [llength [$doc selectNodes {//node()}]]
}

# One test per check, so that a failure names its check: rows of
# {check script expected}; each test is "$id.<check>" titled "$title:
# <check>", with setup and cleanup around its script.  Scripts run at
# global level, as test bodies do.
proc checkTable {id title setup cleanup rows} {
    foreach {check script expected} $rows {
        uplevel #0 [list test $id.[string map {" " -} $check] "$title: $check" \
            -setup $setup -body $script -cleanup $cleanup -result $expected]
    }
}
