<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>VisualPolvane</name>
    <message numerus="yes">
        <source>Skipped %n line(s) of %1</source>
        <translation>
            <numerusform>Skipped %n line of %1</numerusform>
            <numerusform>Skipped %n lines of %1</numerusform>
        </translation>
    </message>
</context>
</TS>
