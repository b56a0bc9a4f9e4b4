// Left over from an earlier version; nothing imports it any more.
var Lang = imports.lang;
