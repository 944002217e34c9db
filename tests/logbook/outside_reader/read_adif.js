// Prints the records of an ADI file, as read by adif-parser-ts, as JSON.
const fs = require('fs');
const path = require('path');
const { AdifParser } = require(path.join(__dirname, 'adif-parser.umd.js'));
const text = fs.readFileSync(process.argv[2], 'utf8');
process.stdout.write(JSON.stringify(AdifParser.parseAdi(text).records));
