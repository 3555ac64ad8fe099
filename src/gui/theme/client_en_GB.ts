<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB" sourcelanguage="en">
<!-- The brand's web addresses that the program takes from its catalogue. Every language falls
     back to this one, so the addresses live here only. -->
<context>
    <name>TWC::Theme</name>
    <message>
        <source>Help-Link</source>
        <translation>https://help.brennik.example/easy/0118</translation>
    </message>
    <message>
        <source>MoreInformation-Link</source>
        <translation>https://help.brennik.example/easy/0118/about</translation>
    </message>
    <message>
        <source>LegalNotice-Link</source>
        <translation>https://help.brennik.example/easy/0118/legal-notice</translation>
    </message>
    <message>
        <source>Privacy-Link</source>
        <translation>https://help.brennik.example/easy/0118/privacy</translation>
    </message>
    <message>
        <source>OpenSource-Link</source>
        <translation>https://help.brennik.example/easy/0118/open-source</translation>
    </message>
</context>
</TS>
