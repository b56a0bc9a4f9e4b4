import GLib from 'gi://GLib';
import Gtk from 'gi://Gtk';
import St from 'gi://St';

import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import * as PanelMenu from 'resource:///org/gnome/shell/ui/panelMenu.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

import {formatUptime} from './utils.js';

export default class SampleIndicatorExtension extends Extension {
    enable() {
        this._settings = this.getSettings();
        this._indicator = new PanelMenu.Button(0.0, this.metadata.name, false);
        this._label = new St.Label({text: formatUptime(0)});
        this._indicator.add_child(this._label);
        Main.panel.addToStatusArea(this.uuid, this._indicator);

        this._changedId = this._settings.connect('changed::interval', () => this._restart());
        this._timeoutId = GLib.timeout_add_seconds(GLib.PRIORITY_DEFAULT, 5, () => {
            const [, out] = GLib.spawn_command_line_sync('uptime');
            this._label.text = formatUptime(out);
            return GLib.SOURCE_CONTINUE;
        });
        console.log('enabled');
    }

    _restart() {
        this._timeoutId = GLib.timeout_add_seconds(GLib.PRIORITY_DEFAULT, 5, () => GLib.SOURCE_CONTINUE);
    }

    disable() {
        this._settings.disconnect(this._changedId);
        this._settings = null;
        this._indicator = null;
    }
}
