// dl.php for the reference patch server: maps the Base64 name in "f" to a
// file of the release folder and hands it to nginx's static serving.
// The launcher sends the Base64 raw: "+", "/" and "=" must never be read as
// form encoding, so the query is parsed here from $args, not r.args.

const PREFIX = 'Test_mainfold/';
// The digest exactly as the launcher sends it: one spelling per content.
const MD5 = /^[0-9a-f]{32}$/;
const NOT_STORED = 'no-store';
const BASE64 = /^(?:[A-Za-z0-9+\/]{4})*(?:[A-Za-z0-9+\/]{2}==|[A-Za-z0-9+\/]{3}=)?$/;

// The raw value of `key` in a query string, or null.
function raw_param(args, key) {
    if (!args) {
        return null;
    }
    var parts = args.split('&');
    for (var i = 0; i < parts.length; i++) {
        var eq = parts[i].indexOf('=');
        var k = eq < 0 ? parts[i] : parts[i].substring(0, eq);
        if (k === key) {
            return eq < 0 ? '' : parts[i].substring(eq + 1);
        }
    }
    return null;
}

// The listed name, or null. %XX escapes that a proxy may have added are
// undone; "+" stays "+".
function decode_name(raw) {
    var text = raw.replace(/%([0-9A-Fa-f]{2})/g, function (m, hex) {
        return String.fromCharCode(parseInt(hex, 16));
    });
    if (text === '' || !BASE64.test(text)) {
        return null;
    }
    try {
        return new TextDecoder('utf-8', {fatal: true}).decode(Buffer.from(text, 'base64'));
    } catch (e) {
        return null;
    }
}

// The path under the release folder ("/" separated, no leading "/"), null
// for a name that could leave it, '' for one that is no release file: an
// empty, "." or ".." part (each file has one name), or the server's own
// folders (.quelvar-gzip, .quelvar-by-md5, ...) at any depth.
function release_path(name) {
    var path = name.replace(/\\/g, '/');
    if (path.startsWith(PREFIX)) {
        path = path.substring(PREFIX.length);
    }
    if (/^[A-Za-z]:/.test(path) || path.indexOf('\0') >= 0) {
        return null;
    }
    var parts = path.split('/');
    for (var i = 0; i < parts.length; i++) {
        var part = parts[i];
        if (part === '' || part === '.' || part === '..' || part.startsWith('.quelvar-')) {
            return '';
        }
    }
    return path;
}

// Whether the query is the one spelling the launcher sends for `name`:
// "f=" the canonical Base64 of "Test_mainfold/<path>", "&h=" 32 lower-case
// hex digits, nothing else. Any other spelling is a cache entry of its own.
function pinned_form(args, raw, name, path, h) {
    return h !== null && MD5.test(h) && name === PREFIX + path &&
        Buffer.from(name, 'utf8').toString('base64') === raw && args === 'f=' + raw + '&h=' + h;
}

// Whether an Accept-Encoding value takes gzip: "gzip" or "*" with a weight
// other than 0, and "gzip" not refused by name.
function accepts_gzip(value) {
    if (!value) {
        return false;
    }
    var named = null, any = null;
    var items = value.split(',');
    for (var i = 0; i < items.length; i++) {
        var params = items[i].split(';');
        var coding = params[0].trim().toLowerCase();
        var weight = 1;
        for (var k = 1; k < params.length; k++) {
            var p = params[k].trim().toLowerCase();
            if (p.startsWith('q=')) {
                weight = parseFloat(p.substring(2));
            }
        }
        var takes = !isNaN(weight) && weight > 0;
        if (coding === 'gzip' || coding === 'x-gzip') {
            named = takes;
        } else if (coding === '*') {
            any = takes;
        }
    }
    return named !== null ? named : any === true;
}

// An error answer that no cache keeps.
function refuse(r, status, text) {
    r.headersOut['Cache-Control'] = NOT_STORED;
    r.return(status, text);
}

function download(r) {
    var raw = raw_param(r.variables.args, 'f');
    if (raw === null) {
        refuse(r, 400, 'missing f\n');
        return;
    }
    var name = decode_name(raw);
    if (name === null) {
        refuse(r, 400, 'f is not the Base64 form of a UTF-8 name\n');
        return;
    }
    var path = release_path(name);
    if (path === null) {
        refuse(r, 403, 'outside the release\n');
        return;
    }
    if (path === '') {
        refuse(r, 404, 'no such file\n');
        return;
    }
    // Served by try_files in @release_file: no URI parsing, so "?", "%" and
    // "#" in file names stay literal. nginx picks the wrapper, the gzip copy
    // or the file itself, and follows no symbolic link below the release
    // folder (disable_symlinks opens each component without following, so
    // no link can be swapped in between a check and the open). A file system
    // call from here would cost more than the whole answer of a small file.
    r.variables.quelvar_file = '/' + path;
    r.variables.quelvar_gzip = accepts_gzip(r.headersIn['Accept-Encoding']) ? '1' : '';
    // Whether "h" is the file's current digest is the presence of
    // .quelvar-by-md5/<h>/files/<name>, publish's hard link to that content:
    // @release_file_pinned serves from there, so a release switched between
    // that test and the open cannot pin its new bytes under the old digest.
    var h = raw_param(r.variables.args, 'h');
    if (pinned_form(r.variables.args, raw, name, path, h)) {
        r.variables.quelvar_md5 = h;
        r.internalRedirect(r.variables.quelvar_gzip ? '@release_file_pinned_gzip_first' : '@release_file_pinned');
        return;
    }
    serve(r);
}

// The current file, for no cache to keep.
function serve(r) {
    r.internalRedirect(r.variables.quelvar_gzip ? '@release_file_gzip_first' : '@release_file');
}

export default {download, serve};
