<?php
// Converts an image for the device screen into 16-bit 5-6-5 colour.
//
//   php img_conv_core.php "name=temp_abc&img=screen/a.png&format=bin_565_swap&cf=true_color&outdir=screen/"
//
// The parameter text is key=value pairs joined by "&": each of the five keys
// exactly once, no other. Values are percent-decoded (%XX is the byte XX;
// "+" stays "+"), so a value that holds "&", "=" or "%" of its own, as an
// image name may ("img=screen/a%26b%3D1.png" is "screen/a&b=1.png"), is
// written encoded and cannot add or change a parameter.
//
// Writes outdir + name + ".bin": the image's pixels row by row from the top
// row, left to right, each as the 16-bit value (red << 11 | green << 5 | blue)
// of its colour cut to 5, 6 and 5 bits, high byte first ("swap"). Alpha is
// not used. Nothing else is in the file, so its size is width × height × 2.
//
// Paths are relative to the working folder and may not leave it, neither as
// written nor through a symbolic link. The output appears whole or not at
// all (written to a temporary name, then renamed).
// Exit codes: 0 written, 1 bad parameters, 2 unreadable image, 3 write failed.

function fail($code, $message)
{
    fwrite(STDERR, "img_conv_core: $message\n");
    exit($code);
}

function is_safe_relative($path)
{
    if ($path === '' || $path[0] === '/' || strpos($path, "\0") !== false || strpos($path, '\\') !== false)
        return false;
    foreach (explode('/', $path) as $part) {
        if ($part === '..')
            return false;
    }
    return true;
}

// The parameters of the text, decoded; fails on a pair without "=", an
// unknown key or a key given twice.
function parameters($text, $keys)
{
    $p = [];
    foreach (explode('&', $text) as $pair) {
        $eq = strpos($pair, '=');
        if ($eq === false)
            fail(1, 'parameter without "=": ' . $pair);
        $key = substr($pair, 0, $eq);
        if (!in_array($key, $keys, true))
            fail(1, 'unknown parameter ' . $key);
        if (array_key_exists($key, $p))
            fail(1, "parameter $key given twice");
        $p[$key] = rawurldecode(substr($pair, $eq + 1));
    }
    foreach ($keys as $key) {
        if (!array_key_exists($key, $p))
            fail(1, "missing parameter $key");
    }
    return $p;
}

// Whether the existing file $path lies inside the working folder once
// symbolic links are followed.
function is_inside_working_folder($path)
{
    $real = realpath($path);
    $here = realpath('.');
    return $real !== false && $here !== false && strpos($real, rtrim($here, '/') . '/') === 0;
}

if ($argc < 2)
    fail(1, 'missing parameter text');
$p = parameters($argv[1], ['name', 'img', 'format', 'cf', 'outdir']);
if ($p['format'] !== 'bin_565_swap' || $p['cf'] !== 'true_color')
    fail(1, 'unsupported format ' . $p['format'] . ' / ' . $p['cf']);
if (!preg_match('/^[A-Za-z0-9_-]+$/', $p['name']))
    fail(1, 'bad output name');
if (!is_safe_relative($p['img']) || !is_safe_relative($p['outdir']))
    fail(1, 'paths must stay inside the working folder');

if (!is_file($p['img']) || !is_inside_working_folder($p['img']))
    fail(2, 'cannot read ' . $p['img']);
if (!is_dir($p['outdir']) || !is_inside_working_folder($p['outdir']))
    fail(3, 'no folder ' . $p['outdir']);
$data = @file_get_contents($p['img']);
if ($data === false)
    fail(2, 'cannot read ' . $p['img']);
$image = @imagecreatefromstring($data);
if ($image === false)
    fail(2, 'not an image: ' . $p['img']);
if (!imageistruecolor($image))
    imagepalettetotruecolor($image);

$width = imagesx($image);
$height = imagesy($image);
$out = '';
for ($y = 0; $y < $height; $y++) {
    for ($x = 0; $x < $width; $x++) {
        $c = imagecolorat($image, $x, $y);
        $r = ($c >> 16) & 0xFF;
        $g = ($c >> 8) & 0xFF;
        $b = $c & 0xFF;
        $out .= pack('n', (($r >> 3) << 11) | (($g >> 2) << 5) | ($b >> 3));
    }
}

$dir = rtrim($p['outdir'], '/');
$target = ($dir === '' ? '' : $dir . '/') . $p['name'] . '.bin';
$temp = $target . '.' . getmypid() . '.tmp';
if (@file_put_contents($temp, $out) !== strlen($out) || !@rename($temp, $target)) {
    @unlink($temp);
    fail(3, "cannot write $target");
}
exit(0);
