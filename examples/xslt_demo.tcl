# A price list from a catalog: an XSLT transformation with a parameter,
# a message script, an extension function written in Tcl and a compiled
# stylesheet reused for two documents.
#
#   TCLLIBPATH=build tclsh examples/xslt_demo.tcl
package require kelp

set stylesheet {
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html"/>
  <xsl:param name="title" select="'Catalog'"/>
  <xsl:template match="/">
    <html><body>
      <h1><xsl:value-of select="$title"/></h1>
      <table><xsl:apply-templates select="catalog/book"><xsl:sort select="price" data-type="number"/></xsl:apply-templates></table>
      <xsl:message>listed <xsl:value-of select="count(catalog/book)"/> books</xsl:message>
    </body></html>
  </xsl:template>
  <xsl:template match="book">
    <tr>
      <xsl:attribute name="class"><xsl:choose><xsl:when test="position() mod 2">odd</xsl:when><xsl:otherwise>even</xsl:otherwise></xsl:choose></xsl:attribute>
      <td><xsl:value-of select="shout(string(title))"/></td>
      <td><xsl:value-of select="price"/></td>
    </tr>
  </xsl:template>
</xsl:stylesheet>}

# shout(s): an XPath function in Tcl.
namespace eval ::dom::xpathFunc {}
proc ::dom::xpathFunc::shout {ctx pos nodeListType nodeList type value} {
    return [list string [string toupper $value]]
}

proc report {text terminate} { puts stderr "message: $text" }

set cmd [[dom parse $stylesheet] toXSLTcmd]
foreach xml {
    {<catalog><book><title>Tcl</title><price>30</price></book><book><title>XML</title><price>12</price></book></catalog>}
    {<catalog><book><title>XSLT</title><price>25</price></book></catalog>}
} {
    set doc [dom parse $xml]
    set result [$cmd -parameters {title "Price list"} -xsltmessagecmd report $doc]
    puts "[$result getDefaultOutputMethod]: [$result asHTML]"
    $result delete
    $doc delete
}
$cmd delete
