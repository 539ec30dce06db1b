<?xml version="1.0" encoding="UTF-8"?>
<!-- SPDX-License-Identifier: MIT -->
<!-- The class documentation of a Pogo class description: one HTML page with the class, its
     states, device properties, commands and attributes, as an operator looks them up. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
    xmlns:pogoDsl="http://www.esrf.fr/tango/pogo/PogoDsl" exclude-result-prefixes="xsi pogoDsl">
  <xsl:output method="html" encoding="UTF-8" indent="yes"
      doctype-system="about:legacy-compat"/>
  <xsl:param name="version"/>

  <xsl:template match="/pogoDsl:PogoSystem">
    <xsl:apply-templates select="classes"/>
  </xsl:template>

  <xsl:template match="classes">
    <html lang="en">
      <head>
        <title>Tango class <xsl:value-of select="@name"/></title>
        <style>
          body { font-family: sans-serif; max-width: 60em; margin: 1em auto; padding: 0 1em; }
          table { border-collapse: collapse; width: 100%; margin-bottom: 1.5em; }
          th, td { border: 1px solid #999; padding: 0.3em 0.5em; text-align: left; vertical-align: top; }
          th { background: #e8e8e8; }
          code { white-space: nowrap; }
        </style>
      </head>
      <body>
        <h1>Tango class <xsl:value-of select="@name"/></h1>
        <p><xsl:value-of select="description/@description"/></p>
        <p>
          <xsl:value-of select="description/@title"/>
          <xsl:text>, made by </xsl:text>
          <xsl:value-of select="description/identification/@manufacturer"/>
          <xsl:text>, on </xsl:text>
          <xsl:value-of select="description/identification/@bus"/>
          <xsl:if test="$version != ''">
            <xsl:text>. Device server polvane-tango </xsl:text>
            <xsl:value-of select="$version"/>
          </xsl:if>
          <xsl:text>. Its manual page: </xsl:text>
          <code>man polvane-tango</code>
          <xsl:text>.</xsl:text>
        </p>
        <p>Contents: <a href="#states">States</a>, <a href="#properties">Device properties</a>,
          <a href="#commands">Commands</a>, <a href="#attributes">Attributes</a>.</p>

        <h2 id="states">States</h2>
        <table>
          <tr><th>State</th><th>Meaning</th></tr>
          <xsl:for-each select="states">
            <tr id="state-{@name}">
              <td><code><xsl:value-of select="@name"/></code></td>
              <td><xsl:value-of select="@description"/></td>
            </tr>
          </xsl:for-each>
        </table>

        <h2 id="properties">Device properties</h2>
        <table>
          <tr><th>Property</th><th>Type</th><th>Default</th><th>Description</th></tr>
          <xsl:for-each select="deviceProperties">
            <tr id="property-{@name}">
              <td><code><xsl:value-of select="@name"/></code></td>
              <td><xsl:apply-templates select="type"/></td>
              <td>
                <xsl:choose>
                  <xsl:when test="DefaultPropValue"><code><xsl:value-of select="DefaultPropValue"/></code></xsl:when>
                  <xsl:when test="@mandatory = 'true'">required</xsl:when>
                  <xsl:otherwise>none</xsl:otherwise>
                </xsl:choose>
              </td>
              <td><xsl:value-of select="@description"/></td>
            </tr>
          </xsl:for-each>
        </table>

        <h2 id="commands">Commands</h2>
        <table>
          <tr><th>Command</th><th>Argument</th><th>Result</th><th>Level</th><th>Description</th></tr>
          <xsl:for-each select="commands">
            <tr id="command-{@name}">
              <td><code><xsl:value-of select="@name"/></code></td>
              <td><xsl:apply-templates select="argin"/></td>
              <td><xsl:apply-templates select="argout"/></td>
              <td><xsl:value-of select="@displayLevel"/></td>
              <td>
                <xsl:value-of select="@description"/>
                <xsl:if test="@polledPeriod != '0'">
                  <xsl:text> Polled every </xsl:text>
                  <xsl:value-of select="@polledPeriod"/>
                  <xsl:text> ms.</xsl:text>
                </xsl:if>
              </td>
            </tr>
          </xsl:for-each>
        </table>

        <h2 id="attributes">Attributes</h2>
        <p>All are scalar. Polling periods, event thresholds and alarm levels are the defaults
          a facility finds; it changes them the usual way.</p>
        <table>
          <tr><th>Attribute</th><th>Type</th><th>Access</th><th>Label, unit, format</th>
            <th>Polling and events</th><th>Description</th></tr>
          <xsl:for-each select="attributes">
            <tr id="attribute-{@name}">
              <td><code><xsl:value-of select="@name"/></code></td>
              <td><xsl:apply-templates select="dataType"/></td>
              <td>
                <xsl:choose>
                  <xsl:when test="@rwType = 'READ'">read</xsl:when>
                  <xsl:otherwise>read/write</xsl:otherwise>
                </xsl:choose>
                <xsl:if test="@memorized = 'true'">
                  <xsl:text>, memorized</xsl:text>
                  <xsl:choose>
                    <xsl:when test="@memorizedAtInit = 'true'">, written at start</xsl:when>
                    <xsl:otherwise>, never written at start</xsl:otherwise>
                  </xsl:choose>
                </xsl:if>
              </td>
              <td>
                <xsl:value-of select="properties/@label"/>
                <xsl:if test="properties/@unit != ''">, <xsl:value-of select="properties/@unit"/></xsl:if>
                <xsl:if test="properties/@format != ''">, <code><xsl:value-of select="properties/@format"/></code></xsl:if>
                <xsl:if test="properties/@minValue != '' or properties/@maxValue != ''">
                  <xsl:text>; </xsl:text>
                  <xsl:value-of select="properties/@minValue"/>
                  <xsl:text> to </xsl:text>
                  <xsl:value-of select="properties/@maxValue"/>
                </xsl:if>
                <xsl:if test="properties/@maxWarning != ''">; warning above <xsl:value-of select="properties/@maxWarning"/></xsl:if>
                <xsl:if test="properties/@maxAlarm != ''">; alarm above <xsl:value-of select="properties/@maxAlarm"/></xsl:if>
              </td>
              <td>
                <xsl:choose>
                  <xsl:when test="@polledPeriod != '0'">every <xsl:value-of select="@polledPeriod"/> ms</xsl:when>
                  <xsl:otherwise>not polled</xsl:otherwise>
                </xsl:choose>
                <xsl:if test="eventCriteria/@absChange != ''">; change events on <xsl:value-of select="eventCriteria/@absChange"/></xsl:if>
                <xsl:if test="evArchiveCriteria/@absChange != ''">; archive events on <xsl:value-of select="evArchiveCriteria/@absChange"/></xsl:if>
                <xsl:if test="evArchiveCriteria/@period != ''"> and every <xsl:value-of select="evArchiveCriteria/@period"/> ms</xsl:if>
              </td>
              <td><xsl:value-of select="properties/@description"/></td>
            </tr>
          </xsl:for-each>
        </table>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="argin | argout">
    <xsl:apply-templates select="type"/>
    <xsl:if test="type/@xsi:type != 'pogoDsl:VoidType' and @description != ''">
      <xsl:text>: </xsl:text>
      <xsl:value-of select="@description"/>
    </xsl:if>
  </xsl:template>

  <!-- A Pogo type, pogoDsl:DoubleType, as Tango names it, DevDouble. -->
  <xsl:template match="type | dataType">
    <xsl:variable name="pogo" select="substring-before(substring-after(@xsi:type, ':'), 'Type')"/>
    <code>
      <xsl:choose>
        <xsl:when test="$pogo = 'Int'">DevLong</xsl:when>
        <xsl:when test="$pogo = 'ConstString'">DevString</xsl:when>
        <xsl:when test="$pogo = 'LongStringArray'">DevVarLongStringArray</xsl:when>
        <xsl:otherwise>Dev<xsl:value-of select="$pogo"/></xsl:otherwise>
      </xsl:choose>
    </code>
  </xsl:template>
</xsl:stylesheet>
