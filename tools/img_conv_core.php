<?php
// Converts an image for the device screen into 16-bit 5-6-5 colour.
//
//   php img_conv_core.php "name=temp_abc&img=screen/a.png&format=bin_565_swap&cf=true_color&outdir=screen/"
//
// Writes outdir + name + ".bin": the image's pixels row by row from the top
// row, left to right, each as the 16-bit value (red << 11 | green << 5 | blue)
// of its colour cut to 5, 6 and 5 bits, high byte first ("swap"). Alpha is
// not used. Nothing else is in the file, so its size is width × height × 2.
//
// Paths are relative to the working folder and may not leave it. The output
// appears whole or not at all (written to a temporary name, then renamed).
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

if ($argc < 2)
    fail(1, 'missing parameter text');
parse_str($argv[1], $p);
foreach (['name', 'img', 'format', 'cf', 'outdir'] as $key) {
    if (!isset($p[$key]) || !is_string($p[$key]))
        fail(1, "missing parameter $key");
}
if ($p['format'] !== 'bin_565_swap' || $p['cf'] !== 'true_color')
    fail(1, 'unsupported format ' . $p['format'] . ' / ' . $p['cf']);
if (!preg_match('/^[A-Za-z0-9_-]+$/', $p['name']))
    fail(1, 'bad output name');
if (!is_safe_relative($p['img']) || !is_safe_relative($p['outdir']))
    fail(1, 'paths must stay inside the working folder');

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
